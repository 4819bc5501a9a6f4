/*
 * Turns an inspected document into one line of JSON and runs the command that prints it.
 * run_report_command reads the options and the file, has the bytes opened and inspected, and
 * passes the outcome to report_json or open_error_json. report_json builds its tree from small
 * converters, one per kind of record, which nest through the list and optional helpers. The
 * converters keep no state between calls. Absent values are written as null, so a report has the
 * same top-level keys for every document.
 */
#include "report_command.hpp"
#include "io/read_file.hpp"
#include "subcommands.hpp"

#include <cmath>
#include <cstdlib>
#include <ostream>

#include <fmt/format.h>

namespace weft {
namespace {

using Json = nlohmann::ordered_json;
using namespace leafmill::inspect;

// Shortest text that reads back as the same float; non-finite values have no JSON form.
Json number(float value) {
    if (!std::isfinite(value)) return nullptr;
    // Widening the float directly would expose its rounding: 0.1f would print as
    // 0.10000000149011612. Going through the text "0.1" gives the double nearest to 0.1, which
    // prints as 0.1 again.
    return std::strtod(fmt::format("{}", value).c_str(), nullptr);
}

// Calls write only when there is a value. Otherwise the result is an explicit null, so the key
// stays in the enclosing object. The lambdas passed in wrap plain numbers and flags in Json so
// that both branches have the same type.
template <class T, class Write>
Json optional(const std::optional<T>& value, Write write) {
    return value ? write(*value) : Json(nullptr);
}
Json optional_number(const std::optional<float>& value) { return optional(value, number); }
Json optional_text(const std::optional<std::string>& value) {
    return optional(value, [](const std::string& s) { return Json(s); });
}

// Starts from an explicit array so that an empty vector gives [] and not null, which is what a
// default-made Json would print. Order and duplicates are kept.
template <class T, class Write>
Json list(const std::vector<T>& items, Write write) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(write(item));
    return out;
}

// A two-element array: object 12 of generation 0 becomes [12,0].
Json object_id(const ObjectId& id) { return Json::array({id.number, id.generation}); }

// The four numbers are taken by position, in the order x0, y0, x1, y1.
Json rect(const Rect4& r) { return Json{{"x0", number(r[0])}, {"y0", number(r[1])}, {"x1", number(r[2])}, {"y1", number(r[3])}}; }

// Copied into a vector because list takes nothing else. The result is one flat array of numbers in
// stored order, not an array of points.
Json quad(const Quad& q) { return list(std::vector<float>(q.begin(), q.end()), number); }

Json color(const RgbColor& c) { return Json{{"red", number(c.red)}, {"green", number(c.green)}, {"blue", number(c.blue)}}; }

// Writes one alternative of a variant as an object with a single key that names it, so a reader
// can tell the alternatives apart: tagged("Uri", "a") gives {"Uri":"a"}.
Json tagged(std::string_view tag, Json content) { return Json{{std::string(tag), std::move(content)}}; }

Json view(const DestinationView& v) {
    // Views with parameters become tagged objects, while "Fit" and "Unspecified" are bare strings,
    // so a reader must accept both forms. The final branch takes every type not named above it: a
    // new alternative would compile and be reported as "Unspecified" until it gets its own branch.
    return std::visit(
        [](const auto& x) -> Json {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, ViewXyz>)
                return tagged("XYZ", Json{{"left", optional_number(x.left)}, {"top", optional_number(x.top)}, {"zoom", optional_number(x.zoom)}});
            else if constexpr (std::is_same_v<T, ViewFit>) return "Fit";
            else if constexpr (std::is_same_v<T, ViewFitH>) return tagged("FitH", Json{{"top", optional_number(x.top)}});
            else if constexpr (std::is_same_v<T, ViewFitV>) return tagged("FitV", Json{{"left", optional_number(x.left)}});
            else if constexpr (std::is_same_v<T, ViewFitR>)
                return tagged("FitR", Json{{"x0", number(x.x0)}, {"y0", number(x.y0)}, {"x1", number(x.x1)}, {"y1", number(x.y1)}});
            else return "Unspecified";
        },
        v);
}

Json destination(const ResolvedDestination& d) { return Json{{"page_index", d.page_index}, {"view", view(d.view)}}; }

// Without a default label, compilers can warn when a new enumerator has no case. The return after
// the switch covers a value outside the named ones.
std::string_view ocg_state_name(OcgState state) {
    switch (state) {
        case OcgState::On: return "On";
        case OcgState::Off: return "Off";
        case OcgState::Toggle: return "Toggle";
    }
    return "On";
}

// A destination that is neither a name nor a page is written as null, so the "destination" key of
// a remote action is present even then.
Json remote_destination(const RemoteDestination& d) {
    if (const auto* named = std::get_if<RemoteNamed>(&d)) return tagged("Named", named->name);
    if (const auto* page = std::get_if<RemotePage>(&d)) return tagged("Page", Json{{"page", page->page}, {"view", view(page->view)}});
    return nullptr;
}

Json action(const ActionSummary& a) {
    // Each alternative becomes a tagged object. The last branch has no type test and reads the
    // fields of a remote go-to, so a new alternative lacking those fields fails to compile here
    // instead of being written under the wrong tag.
    return std::visit(
        [](const auto& x) -> Json {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, ActionGoTo>) return tagged("GoTo", destination(x.destination));
            else if constexpr (std::is_same_v<T, ActionUri>) return tagged("Uri", x.uri);
            else if constexpr (std::is_same_v<T, ActionJavaScript>) return tagged("JavaScript", x.source);
            else if constexpr (std::is_same_v<T, ActionSetOcgState>)
                return tagged("SetOcgState",
                              Json{{"changes", list(x.changes, [](const OcgStateChange& c) {
                                        return Json{{"state", ocg_state_name(c.state)}, {"group", object_id(c.group)}};
                                    })},
                                   {"preserve_rb", x.preserve_rb}});
            else if constexpr (std::is_same_v<T, ActionOther>) return tagged("OtherAction", x.type);
            else
                return tagged("RemoteGoTo", Json{{"file", x.file},
                                                 {"destination", remote_destination(x.destination)},
                                                 {"launch", x.launch},
                                                 {"new_window", optional(x.new_window, [](bool b) { return Json(b); })}});
        },
        a);
}

// The box and the size are separate fields of the record. The size is written as stored and is not
// worked out from the corners here, nor is the rotation applied to either.
Json page_record(const PageRecord& p) {
    return Json{{"label", p.label},
                {"box", Json{{"x0", number(p.box.x0)}, {"y0", number(p.box.y0)}, {"x1", number(p.box.x1)}, {"y1", number(p.box.y1)}}},
                {"size", Json{{"width", number(p.size.width)}, {"height", number(p.size.height)}}},
                {"rotation", p.rotation}};
}

// Calls itself through list for the children, so the JSON nests as the outline does and the call
// depth equals the depth of the outline. A leaf gets "children": []. Destination and action are
// independent, and either, both or neither may be null.
Json outline_item(const OutlineItem& item) {
    return Json{{"title", item.title},
                {"children", list(item.children, outline_item)},
                {"destination", optional(item.destination, destination)},
                {"action", optional(item.action, action)},
                {"color", optional(item.color, color)},
                {"open", item.open},
                {"italic", item.italic},
                {"bold", item.bold}};
}

// Names an annotation by its page and its position. Replies and attachments refer to annotations
// in this form, and annotation records carry the same two keys for matching.
Json location(const AnnotationLocation& l) { return Json{{"page_index", l.page_index}, {"position", l.position}}; }

std::string_view popup_name(PopupState state) {
    switch (state) {
        case PopupState::Closed: return "Closed";
        case PopupState::Open: return "Open";
        case PopupState::None: return "None";
    }
    return "None";
}

// A reply can be described in two ways: "in_reply_to" is a location, "in_reply_to_name" is text,
// and each is null on its own when absent. "rect" and "popup_rect" are plain values and so are
// written for every annotation, even when "popup" is "None".
Json annotation(const AnnotationRecord& a) {
    return Json{{"in_reply_to", optional(a.in_reply_to, location)},
                {"subtype", a.subtype},
                {"quads", list(a.quads, quad)},
                {"points", list(a.points, [](const leafmill::inspect::Point& p) { return Json{{"x", number(p.x)}, {"y", number(p.y)}}; })},
                {"author", optional_text(a.author)},
                {"contents", optional_text(a.contents)},
                {"modified", optional_text(a.modified)},
                {"name", optional_text(a.name)},
                {"in_reply_to_name", optional_text(a.in_reply_to_name)},
                {"state", optional_text(a.state)},
                {"intent", optional_text(a.intent)},
                {"color", optional(a.color, color)},
                {"page_index", a.page_index},
                {"rect", rect(a.rect)},
                {"position", a.position},
                {"text_box", optional(a.text_box, rect)},
                {"popup_rect", rect(a.popup_rect)},
                {"popup", popup_name(a.popup)},
                {"group_reply", a.group_reply},
                {"locked", a.locked},
                {"fill_and_sign", a.fill_and_sign},
                {"no_rotate", a.no_rotate}};
}

// The enum's numeric value is the index, so the table must list the names in the order of the
// enumerators. A new enumerator needs its name added at the same place.
std::string_view field_kind_name(FormFieldKind kind) {
    static constexpr std::string_view kNames[] = {"Text", "CheckBox", "RadioButton", "PushButton",
                                                  "ComboBox", "ListBox", "Signature", "Unrecognized"};
    return kNames[static_cast<std::size_t>(kind)];
}

// "page" and "rect" are null for a field that has none, and such a field still appears in the
// list.
Json form_field(const FormFieldRecord& f) {
    return Json{{"page", optional(f.page, [](std::uint64_t p) { return Json(p); })},
                {"name", f.name},
                {"value", optional_text(f.value)},
                {"tooltip", optional_text(f.tooltip)},
                {"rect", optional(f.rect, rect)},
                {"has_actions", f.has_actions},
                {"kind", field_kind_name(f.kind)}};
}

// The target is not optional, so it goes straight to action and is a tagged object for every link.
Json link(const LinkRecord& l) {
    return Json{{"quads", list(l.quads, quad)},
                {"target", action(l.target)},
                {"page_index", l.page_index},
                {"position", l.position},
                {"rect", rect(l.rect)}};
}

Json layer(const LayerRecord& l) {
    return Json{{"name", l.name}, {"id", object_id(l.id)}, {"visible", l.visible}, {"default_visible", l.default_visible}};
}

// An entry is either a layer, given by number, or a text label. A label "Plans" at depth 1 becomes
// {"item":{"label":"Plans"},"depth":1}. The list stays flat, and the depth alone carries the
// nesting.
Json layer_order_entry(const LayerOrderEntry& e) {
    Json item = std::holds_alternative<std::uint64_t>(e.item) ? tagged("layer", std::get<std::uint64_t>(e.item))
                                                               : tagged("label", std::get<std::string>(e.item));
    return Json{{"item", std::move(item)}, {"depth", e.depth}};
}

Json font(const FontReportEntry& f) {
    return Json{{"name", f.name},
                {"subtype", f.subtype},
                {"encoding", optional_text(f.encoding)},
                {"substitute", optional_text(f.substitute)},
                {"reason", optional_text(f.reason)},
                {"embedded", f.embedded},
                {"subset", f.subset}};
}

// The origin says how the attachment was reached: through a name key, or through an annotation
// given by its location. "has_description_key" is kept beside the description, so a null
// description can still be told apart by whether the key was there.
Json attachment(const Attachment& a) {
    Json origin = std::holds_alternative<std::string>(a.origin) ? tagged("name_key", std::get<std::string>(a.origin))
                                                                : tagged("annotation", location(std::get<AnnotationLocation>(a.origin)));
    return Json{{"size", optional(a.size, [](std::int64_t s) { return Json(s); })},
                {"name", a.name},
                {"description", optional_text(a.description)},
                {"origin", std::move(origin)},
                {"has_description_key", a.has_description_key}};
}

// Indexed by the enum's numeric value, so the order of the names matters. The table holds 12
// names: index 11 gives "Fade", and 12 or more gives "None".
std::string_view transition_style_name(TransitionStyle style) {
    static constexpr std::string_view kNames[] = {"Split", "Blinds", "Box",  "Wipe",  "Dissolve", "Glitter",
                                                  "Replace", "Fly",  "Push", "Cover", "Uncover",  "Fade"};
    const auto index = static_cast<std::size_t>(style);
    return index < std::size(kNames) ? kNames[index] : "None";
}

// "duration" is written whether or not "has_duration" is set, so a reader must look at the flag
// first. "transition_duration" is a separate value.
Json transition(const PageTransition& t) {
    return Json{{"has_duration", t.has_duration},
                {"duration", number(t.duration)},
                {"page", t.page},
                {"direction", optional(t.direction, [](std::uint16_t d) { return Json(d); })},
                {"transition_duration", number(t.transition_duration)},
                {"scale", number(t.scale)},
                {"horizontal", t.horizontal},
                {"inward", t.inward},
                {"opaque", t.opaque},
                {"style", transition_style_name(t.style)}};
}

// A value outside the named ones reads as "Details".
std::string_view collection_view_name(CollectionView view) {
    switch (view) {
        case CollectionView::Details: return "Details";
        case CollectionView::Tile: return "Tile";
        case CollectionView::Hidden: return "Hidden";
        case CollectionView::Custom: return "Custom";
    }
    return "Details";
}

// "reader" and "compat" are the same words that --source accepts. "auto" does not occur here,
// because this reports the source used and not the one asked for.
std::string_view source_name(StructureSource source) {
    switch (source) {
        case StructureSource::Reader: return "reader";
        case StructureSource::Compat: return "compat";
        case StructureSource::None: return "none";
    }
    return "none";
}

// The match is exact and case-sensitive. An empty result lets the caller print the usage text
// instead of falling back to a default.
std::optional<SourceChoice> source_choice(const std::string& text) {
    if (text == "auto") return SourceChoice::Auto;
    if (text == "reader") return SourceChoice::ReaderOnly;
    if (text == "compat") return SourceChoice::CompatOnly;
    return std::nullopt;
}

}  // namespace

// An ordered_json keeps its keys in the order they are first assigned, so the order of these
// statements is the order of the output. Moving a line changes the report's text.
Json report_json(const OpenedDocument& opened) {
    const InspectionReport& r = opened.report;
    Json out;
    out["collection"] = optional(r.collection, [](const CollectionInfo& c) {
        return Json{{"initial_attachment", optional(c.initial_attachment, [](std::uint64_t i) { return Json(i); })},
                    {"view", collection_view_name(c.view)}};
    });
    out["custom_metadata"] = list(r.custom_metadata, [](const MetadataEntry& e) { return Json{{"key", e.key}, {"value", e.value}}; });
    out["version"] = r.version;
    out["pages"] = list(r.pages, page_record);
    out["outline"] = list(r.outline, outline_item);
    out["annotations"] = list(r.annotations, annotation);
    out["form_fields"] = list(r.form_fields, form_field);
    out["links"] = list(r.links, link);
    out["layers"] = list(r.layers, layer);
    // Nested lists: each group is an array of object ids, so one group of two layers gives
    // [[[12,0],[15,0]]].
    out["layer_radio_groups"] = list(r.layer_radio_groups, [](const std::vector<ObjectId>& g) { return list(g, object_id); });
    out["layer_order"] = list(r.layer_order, layer_order_entry);
    out["fonts"] = list(r.fonts, font);
    out["attachments"] = list(r.attachments, attachment);
    out["page_transitions"] = list(r.page_transitions, transition);
    out["warnings"] = r.warnings;
    out["title"] = optional_text(r.title);
    out["author"] = optional_text(r.author);
    out["subject"] = optional_text(r.subject);
    out["keywords"] = optional_text(r.keywords);
    out["creator"] = optional_text(r.creator);
    out["producer"] = optional_text(r.producer);
    out["uri_base"] = optional_text(r.uri_base);
    out["open_destination"] = optional(r.open_destination, destination);
    out["file_size"] = r.file_size;
    out["encrypted"] = r.encrypted;
    out["marked"] = r.marked;
    out["has_javascript"] = r.has_javascript;
    out["outline_truncated"] = r.outline_truncated;
    out["xfa_dynamic"] = optional(r.xfa_dynamic, [](bool b) { return Json(b); });
    // Comes from the opened document and not from its report, which is why it stands last.
    out["source"] = source_name(opened.source);
    return out;
}

// Has "error" as its only top-level key, which a report lacks, so a reader can tell the two lines
// apart by that key. The message may be null, but the kind is present.
Json open_error_json(const OpenError& error) {
    return Json{{"error", Json{{"kind", open_error_kind_name(error.kind)}, {"message", optional_text(error.message)}}}};
}

// Returns 0 after printing a report, 1 when the document could not be opened, and 2 for wrong
// arguments or an unreadable file. Only the first two write JSON to out; status 2 leaves out empty
// and explains itself on err.
int run_report_command(const std::vector<std::string>& args, const std::optional<std::string>& password,
                       std::ostream& out, std::ostream& err) {
    std::optional<std::string> path;
    InspectOptions options;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--source" && i + 1 < args.size()) {
            // Steps past the value so that it is not taken for the file path. When the option is
            // repeated, the last choice counts.
            const auto choice = source_choice(args[++i]);
            if (!choice) {
                err << subcommand_usage(args[0]);
                return 2;
            }
            options.sources = *choice;
        } else if (!path) {
            path = args[i];
        } else {
            err << subcommand_usage(args[0]);
            return 2;
        }
    }
    if (!path) {
        err << subcommand_usage(args[0]);
        return 2;
    }
    auto bytes = read_regular_file(*path);
    if (!bytes) {
        err << "cannot open " << *path << '\n';
        return 2;
    }
    // The bytes are moved into a shared, read-only buffer, so bytes must not be used after this
    // call.
    const auto opened = open_and_inspect(std::make_shared<const Bytes>(std::move(*bytes)), password, options);
    if (!opened) {
        out << open_error_json(opened.error()).dump() << '\n';
        return 1;
    }
    // Text from a document may not be valid UTF-8, on which dump throws by default; replace writes
    // U+FFFD instead. The indent of -1 keeps everything on one line, and false leaves non-ASCII
    // characters unescaped.
    out << report_json(*opened).dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    return 0;
}

}  // namespace weft
