/*
 * Plain value types that carry what an inspection found, from single destinations up to the whole
 * report. Records refer to one another by page index, position, list index or object id, not by
 * pointer, so a report can be copied or moved freely. Optionals keep a missing value apart from an
 * empty or zero one, and variants hold one of several shapes. InspectionReport gathers the lists
 * and owns everything in them.
 */
#pragma once
// The structure report of one opened document and every record it holds.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cos/object.hpp"

namespace leafmill::inspect {

using weft::ObjectId;

// ---- destinations and actions ----

struct ViewXyz {
    // Each value can be missing by itself, and a missing one is not the same as 0, which is a real
    // position.
    std::optional<float> left, top, zoom;
};
struct ViewFit {};
struct ViewFitH {
    std::optional<float> top;
};
struct ViewFitV {
    std::optional<float> left;
};
struct ViewFitR {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
// Stands for a view that was not set. ResolvedDestination and RemotePage name it as their default
// because the variant would otherwise start as ViewXyz.
struct ViewUnspecified {};
using DestinationView = std::variant<ViewXyz, ViewFit, ViewFitH, ViewFitV, ViewFitR, ViewUnspecified>;

struct ResolvedDestination {
    // No value here means "no page", so holders that may lack a destination wrap the struct in an
    // optional.
    std::uint64_t page_index = 0;
    DestinationView view = ViewUnspecified{};
};

enum class OcgState : std::uint8_t { On, Off, Toggle };
struct OcgStateChange {
    OcgState state = OcgState::On;
    ObjectId group;
};

struct RemoteNamed {
    // The name belongs to the other file, so it stays text instead of becoming a page index.
    std::string name;
};
struct RemotePage {
    std::uint64_t page = 0;
    DestinationView view = ViewUnspecified{};
};
// None, a named destination or a page.
using RemoteDestination = std::variant<std::monostate, RemoteNamed, RemotePage>;

struct ActionGoTo {
    ResolvedDestination destination;
};
struct ActionUri {
    std::string uri;
};
struct ActionJavaScript {
    std::string source;
};
struct ActionSetOcgState {
    // The order matters, since PDF applies the changes in turn: two toggles of one group cancel
    // out.
    std::vector<OcgStateChange> changes;
    // Starts true, as PDF takes it when the action does not say.
    bool preserve_rb = true;
};
struct ActionOther {
    std::string type;
};
struct ActionRemoteGoTo {
    std::string file;
    RemoteDestination destination;
    bool launch = false;
    // Absent is a third answer: PDF then leaves the choice to the viewer.
    std::optional<bool> new_window;
};
using ActionSummary = std::variant<ActionGoTo, ActionUri, ActionJavaScript, ActionSetOcgState, ActionOther, ActionRemoteGoTo>;

// ---- page records ----

struct PageBox {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
struct PageSize {
    float width = 612, height = 792;
};
// Box and size are filled separately: a new record has an empty box but a size of 612 by 792.
struct PageRecord {
    std::string label;
    PageBox box;
    PageSize size;
    std::uint16_t rotation = 0;
};

// ---- topic records ----

struct RgbColor {
    float red = 0, green = 0, blue = 0;
};

struct OutlineItem {
    std::string title;
    // Children are held by value, so copying an item copies its whole subtree, and destroying it
    // recurses as deep as the outline nests.
    std::vector<OutlineItem> children;
    std::optional<ResolvedDestination> destination;
    // An ActionGoTo holds a destination too, so code looking for an item's target must consider
    // both fields.
    std::optional<ActionSummary> action;
    std::optional<RgbColor> color;
    bool open = false;
    bool italic = false;
    bool bold = false;
};

struct AnnotationLocation {
    std::uint64_t page_index = 0;
    std::uint64_t position = 0;
};

using Quad = std::array<float, 8>;
struct Point {
    float x = 0, y = 0;
};
using Rect4 = std::array<float, 4>;

enum class PopupState : std::uint8_t { Closed = 0, Open = 1, None = 2 };

struct AnnotationRecord {
    // Finds the parent by place, while in_reply_to_name gives it as text; either can be present
    // without the other.
    std::optional<AnnotationLocation> in_reply_to;
    std::string subtype;
    // Eight floats make four corner points, so a mark running over two lines of text takes two
    // quads.
    std::vector<Quad> quads;
    std::vector<Point> points;
    std::optional<std::string> author;
    std::optional<std::string> contents;
    std::optional<std::string> modified;
    std::optional<std::string> name;
    std::optional<std::string> in_reply_to_name;
    std::optional<std::string> state;
    std::optional<std::string> intent;
    std::optional<RgbColor> color;
    std::uint64_t page_index = 0;
    Rect4 rect{};
    std::uint64_t position = 0;
    std::optional<Rect4> text_box;
    // Zeros until set, with no optional of its own; `popup` is what tells whether there is a
    // popup.
    Rect4 popup_rect{};
    PopupState popup = PopupState::None;
    bool group_reply = false;
    bool locked = false;
    bool fill_and_sign = false;
    bool no_rotate = false;
};

enum class FormFieldKind : std::uint8_t { Text, CheckBox, RadioButton, PushButton, ComboBox, ListBox, Signature, Unrecognized };

struct FormFieldRecord {
    std::optional<std::uint64_t> page;
    std::string name;
    std::optional<std::string> value;
    std::optional<std::string> tooltip;
    std::optional<Rect4> rect;
    bool has_actions = false;
    FormFieldKind kind = FormFieldKind::Unrecognized;
};

struct LinkRecord {
    std::vector<Quad> quads;
    // The default is named because the variant's first type would make an unset link a jump to
    // page index 0.
    ActionSummary target = ActionOther{};
    std::uint64_t page_index = 0;
    std::uint64_t position = 0;
    Rect4 rect{};
};

struct LayerRecord {
    std::string name;
    ObjectId id;
    bool visible = true;
    bool default_visible = true;
};

// A nested order flattened into a list, so the sequence must be kept: a label at depth 0 followed
// by index 3 at depth 1 puts that layer under the label. Reordering the layers would make the
// indexes wrong.
struct LayerOrderEntry {
    std::variant<std::uint64_t, std::string> item;  // a layer index or a label
    std::uint64_t depth = 0;
};

struct FontReportEntry {
    std::string name;
    std::string subtype;
    std::optional<std::string> encoding;
    std::optional<std::string> substitute;
    std::optional<std::string> reason;
    bool embedded = false;
    bool subset = false;
};

// A name-tree key (as bytes) or the location of a file attachment annotation.
using AttachmentOrigin = std::variant<std::string, AnnotationLocation>;

struct Attachment {
    std::optional<std::int64_t> size;
    std::string name;
    std::optional<std::string> description;
    AttachmentOrigin origin;
    // Separate from `description`, so a key that is present can be recorded even when there is no
    // text for it.
    bool has_description_key = false;
};

// The numbers are written out so that reordering the list cannot change them. None takes 255, the
// top of the byte, which leaves 12 onwards free.
enum class TransitionStyle : std::uint8_t {
    Split = 0, Blinds = 1, Box = 2, Wipe = 3, Dissolve = 4, Glitter = 5, Replace = 6,
    Fly = 7, Push = 8, Cover = 9, Uncover = 10, Fade = 11, None = 255,
};

struct PageTransition {
    // Tells a missing duration from one of 0, which `duration` alone cannot.
    bool has_duration = false;
    float duration = 0;
    std::uint64_t page = 0;
    // Optional because 0 degrees is a real direction.
    std::optional<std::uint16_t> direction;
    // The defaults from here down are the ones PDF gives a transition that leaves these entries
    // out, hence Replace and not None.
    float transition_duration = 1;
    float scale = 1;
    bool horizontal = true;
    bool inward = true;
    bool opaque = false;
    TransitionStyle style = TransitionStyle::Replace;
};

struct MetadataEntry {
    std::string key;
    std::string value;
};

enum class CollectionView : std::uint8_t { Details = 0, Tile = 1, Hidden = 2, Custom = 3 };
struct CollectionInfo {
    std::optional<std::uint64_t> initial_attachment;
    CollectionView view = CollectionView::Details;
};

// 16 x 1024 x 1024, counted in bytes and not characters: text of two-byte UTF-8 letters reaches it
// at 8,388,608 letters.
inline constexpr std::uint64_t kMaxInspectionTextBytes = 16'777'216;

struct InspectionReport {
    std::optional<CollectionInfo> collection;
    std::vector<MetadataEntry> custom_metadata;
    std::string version;
    std::vector<PageRecord> pages;
    std::vector<OutlineItem> outline;
    std::vector<AnnotationRecord> annotations;
    std::vector<FormFieldRecord> form_fields;
    std::vector<LinkRecord> links;
    std::vector<LayerRecord> layers;
    // Members are object ids, to be matched with LayerRecord::id, whereas layer_order uses
    // indexes.
    std::vector<std::vector<ObjectId>> layer_radio_groups;
    std::vector<LayerOrderEntry> layer_order;
    std::vector<FontReportEntry> fonts;
    std::vector<Attachment> attachments;
    std::vector<PageTransition> page_transitions;
    std::vector<std::string> warnings;
    std::optional<std::string> title, author, subject, keywords, creator, producer;
    std::optional<std::string> uri_base;
    std::optional<ResolvedDestination> open_destination;
    std::uint64_t file_size = 0;
    bool encrypted = false;
    bool marked = false;
    bool has_javascript = false;
    bool outline_truncated = false;
    // Test has_value() apart from the value: an optional holding false still counts as true in a
    // condition.
    std::optional<bool> xfa_dynamic;
};

}  // namespace leafmill::inspect
