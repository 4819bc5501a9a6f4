#pragma once
// Runs content streams: operators, graphics and text state, resources, forms and marked content,
// reporting to a device.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "color/color_space.hpp"
#include "color/shading.hpp"
#include "content/content_reader.hpp"
#include "image/image_decode.hpp"
#include "image/page_samples.hpp"
#include "interp/device.hpp"
#include "interp/optional_content.hpp"
#include "interp/settings.hpp"
#include "weft-stream-codecs/jbig2.hpp"

namespace weft {

// What one run shares across all the streams it interprets.
struct RunContext {
    const ObjectSource& source;
    const OptionalContentConfig& optional_content;
    InterpreterCache& cache;
    const InterpreterSettings& settings;
    Device& device;
};

inline constexpr int kMaxFormDepth = 32;
// Bytes of objects cut between content streams that a page may read again beyond the size of its
// streams read so far.
inline constexpr std::uint64_t kCutRereadAllowance = 1 << 20;
// Type 3 glyphs drawn inside the procedures of other Type 3 glyphs.
inline constexpr int kMaxType3Depth = 4;

struct TextState {
    double char_spacing = 0, word_spacing = 0, horizontal_scale = 1, leading = 0, size = 0, rise = 0;
    int render_mode = 0;
    std::shared_ptr<Font> font;
};

// A tiling pattern as scn chose it.
struct TilingPattern {
    ObjectRef pattern;
    ObjectRef resources;  // the pattern's own, else those of the stream that chose it
    Matrix to_page;       // pattern space to page space
    Rect bbox;
    Rect cell;            // /BBox origin with the steps as its size
    std::optional<Rgb> color;  // an uncoloured pattern's colour
};

// A colour as the content set it; its sRGB value is worked out when something is painted with it.
struct ColorState {
    ColorSpaceRef space = device_gray();
    std::vector<double> components{0.0};
    mutable std::optional<Rgb> rgb;
    std::shared_ptr<const Gradient> gradient;  // a shading pattern chosen by scn, placed on the page
    std::shared_ptr<const TilingPattern> tiling;  // a tiling pattern chosen by scn
    mutable std::shared_ptr<const Tile> tile;     // its cell, drawn when first painted with
    mutable bool tile_drawn = false;              // the cell was drawn, or could not be
};

struct GraphicsState {
    Matrix ctm;
    Rect clip;  // bounds of the current clip in page space
    // One entry per clip set while this state is current: whether it reached the device.
    std::vector<bool> clips;
    StrokeStyle line;
    TextState text;
    ColorState fill, stroke;
    double fill_alpha = 1, stroke_alpha = 1;
    BlendMode blend = BlendMode::Normal;
    ObjectRef soft_mask;  // the /SMask entry of the last gs that set one; null for /None
    bool knockout_member = false;  // what is drawn goes into a knockout group as its own object
};

class ImageCache;

class Interpreter {
public:
    // `page_bounds` is the initial clip, in page space.
    Interpreter(const RunContext& context, const Matrix& initial_ctm, const Rect& page_bounds);

    // Runs a content stream, or an array of them read one after another as one, with its resources.
    // The graphics state is put back afterwards, however the content left it.
    void run_content(const ObjectRef& contents, const ObjectRef& resources);
    // Runs a form XObject placed by `placement` (concatenated before the form's own matrix).
    void run_form(const ObjectRef& form, const ObjectRef& parent_resources, const Matrix& placement);
    bool cancelled() const { return cancelled_; }
    // True once the run was cancelled or used up one of its budgets: nothing more runs.
    bool halted() const { return cancelled_ || budget_spent_; }
    // Bytes handed to content readers so far: every stream, form and glyph procedure as often as it
    // ran, and the bytes of objects cut between streams as often as they were read again.
    std::uint64_t content_bytes_read() const { return content_read_; }

private:
    struct Frame {
        ObjectRef resources;
        std::size_t floor = 0;  // graphics-state depth when the stream began
        std::size_t ignored_saves = 0;  // `q` past the depth limit, each waiting for its `Q`
    };
    struct DecodedForm {
        ObjectRef form;  // keeps the key alive
        std::shared_ptr<const Bytes> data;  // null when the decode failed
    };
    // A stream held for the run as it was read the first time: run again, it is not read again,
    // since reading finds where each inline image ends, which may mean inflating its data.
    struct ReadStream {
        std::vector<ContentOperation> operations;
        bool unfinished = false;  // the data ends inside an object or inline image
        bool whole = true;        // false once an operation could not be kept
    };

    // Runs a stream held for the whole run (a form, a glyph procedure, a pattern cell).
    void run_bytes(const Bytes& data, const ObjectRef& resources);
    // Runs one stream in `frame`; `carried` holds operands passed from one stream to the next.
    // Returns the offset of an object or inline image the data ends inside, which was not run.
    // With `read`, the operations run are added to it while they stay within the run's bound.
    std::optional<std::size_t> run_stream(ByteSpan data, Frame& frame, std::vector<PdfObject>& carried, ReadStream* read = nullptr);
    // Runs one operation unless the run is cancelled or out of operators; false when it stops.
    bool run_operation(const ContentOperation& op, Frame& frame);
    void warn_unfinished();
    // Decoded content under the page's remaining budget; null (with a warning) on failure.
    std::shared_ptr<const Bytes> decode_content(const PdfStream& stream);
    // A form's content, decoded once per run.
    std::shared_ptr<const Bytes> form_content(const ObjectRef& form);
    void execute(const ContentOperation& op, Frame& frame);
    void warn(WarningKind kind, std::string_view details);
    // Inline: every glyph asks it.
    bool visible() const { return hidden_count_ == 0; }

    GraphicsState& state() { return states_.back(); }
    const GraphicsState& state() const { return states_.back(); }
    void save();
    void save_operator(Frame& frame);
    void restore_operator(Frame& frame);
    void restore();
    void restore_to(std::size_t depth);
    void set_clip(const Path& page_path, bool even_odd);
    void concat_ctm(const Matrix& m);

    // Paths.
    void paint_path(bool fill, bool stroke, bool close, bool even_odd = false);
    void end_path();

    // Marked content.
    void begin_marked_content(const ContentOperation& op, const Frame& frame, bool with_properties);
    void end_marked_content();

    // XObjects, images, shadings.
    void do_xobject(const ContentOperation& op, const Frame& frame);
    void image_bounds(std::uint32_t width, std::uint32_t height);
    void shading(const ContentOperation& op, const Frame& frame);
    // A shading painted over `page_area` (page space), its shading space placed by `to_page`.
    void paint_shading(const Shading& shading, const Matrix& to_page, const Path& page_area);
    // The gradient of a shading pattern named by scn, or null when it is not one.
    std::shared_ptr<const Gradient> pattern_gradient(const PdfName& name);
    void inline_image(const ContentOperation& op, const Frame& frame);
    // Images for a painting device; `object` (number and generation) keys the image cache.
    void paint_image(const ObjectRef& dict, ByteSpan raw, std::optional<std::uint64_t> object, const ObjectRef& resources);
    void paint_inline_image(const ContentOperation& op, const ObjectRef& resources);
    // Decodes under the page's share of JBIG2 work.
    std::optional<ImageSamples> image_samples(const EncodedImage& image, ImageDecodeRequest request);
    // The samples of an image to paint, `object` for an XObject: an XObject, and an inline image of
    // a stream held for the run, is decoded once in the run at each level its filter reduces by,
    // however often and at whatever size it is drawn; an XObject whose decoding stopped at its
    // work bound is remembered for the document.
    std::shared_ptr<const ImageSamples> picture_samples(const EncodedImage& image, std::optional<std::uint64_t> object, ImageDecodeRequest request);
    // The samples of the /SMask or /Mask stream `key` names in the image `dict`.
    std::shared_ptr<const ImageSamples> mask_samples(const ObjectRef& dict, std::string_view key, std::uint32_t reduction);
    ImageCache& images();
    // A form that is a transparency group, drawn as one object with the state's alpha and
    // blend mode: the group is begun on the device (true) and its own state starts afresh.
    bool begin_transparency_group(const ObjectRef& form);
    // The /SMask entry of an ExtGState: its group drawn into a mask that the device applies from
    // now on, or no mask for /None.
    void apply_soft_mask(const ObjectRef& mask);
    void graphics_state_dictionary(const ContentOperation& op, const Frame& frame);
    // CA, ca, BM, SMask, LC, LJ, ML and D of an ExtGState dictionary.
    void graphics_state_paint_entries(const ObjectRef& dict);

    // Colours and line style, kept only for a device that paints.
    ColorCache& colors();
    void set_color_space(const ContentOperation& op, const Frame& frame, bool stroke);
    void set_color_components(const std::vector<PdfObject>& operands, bool stroke);
    void set_device_color(const std::vector<PdfObject>& operands, const ColorSpaceRef& space, bool stroke);
    void set_dash(const std::vector<PdfObject>& operands);
    // Inside the procedure of a Type 3 glyph that began with d1, colours are the text's own.
    bool colors_locked() const { return !type3_uncoloured_.empty() && type3_uncoloured_.back(); }
    std::optional<Paint> paint_of(const ColorState& color, double alpha) const;
    // Draws the cells of the current tiling pattern colours not drawn yet; called before any
    // reference into the graphics state is taken, since drawing a cell adds states. False when
    // the run was cancelled meanwhile: the states left are then not the painting's.
    bool draw_pending_tiles();
    // The tiling pattern named by scn with its colour components (uncoloured patterns), or null.
    std::shared_ptr<const TilingPattern> tiling_pattern(const PdfName& name, const ColorSpace& space, const std::vector<PdfObject>& operands);
    // Draws a tiling pattern's cell through the device.
    std::shared_ptr<const Tile> draw_tile(const TilingPattern& tiling);

    // Text.
    void begin_text();
    void end_text();
    // `raw` is the font entry as written (usually a reference), inside `holder`.
    void set_font(const ObjectRef& holder, const PdfObject& raw, double size);
    // The font under `key`: from the document's fonts when the cache has them, else loaded now.
    DocumentFont document_font(std::uint64_t key, const ObjectRef& holder, const PdfObject& raw);
    // What loading the font reports on the page that uses it.
    void warn_of_font_load(const Font& font);
    // Text in a font the resources lack is still text: it is shown in a standard font.
    void set_missing_font(double size);
    FontEnvironment font_environment() const;
    void show_text(const PdfString& text);
    void show_text_array(const PdfArray& items);
    void move_text(double tx, double ty);
    void next_line();
    // How the device records a string's glyphs when it can take them at once: a device that does
    // not paint, and fonts and render modes whose glyphs do nothing between them but move the text
    // matrix (no glyph procedures, clips or vertical metrics). Nothing otherwise.
    std::optional<DrawMode> mode_shown_at_once(const Font& font) const;
    void show_text_at_once(const Font& font, ByteSpan bytes, DrawMode mode);
    void show_glyph(const Font& font, CharCode code, double& advance_x, double& advance_y);
    void paint_glyph(const Glyph& glyph, const Matrix& glyph_transform, int render_mode);
    void run_type3_glyph(const Font& font, CharCode code, const Matrix& glyph_transform);

    RunContext context_;
    // What the device asks for, asked once: its answers hold for its whole life, and every glyph
    // reads both.
    bool device_wants_glyph_text_ = true;
    bool device_paints_ = false;
    std::vector<GraphicsState> states_;
    Path path_;
    Point path_start_{}, path_current_{};
    std::optional<bool> pending_clip_even_odd_;
    Matrix text_matrix_, line_matrix_;
    Path text_clip_;
    bool text_clip_shown_ = false;
    Path glyph_path_;  // room for the glyph being painted, kept to spare an allocation per glyph
    std::string glyph_text_;  // the Unicode text of a glyph that its font does not keep
    std::vector<ShownGlyph> shown_glyphs_;  // the string being shown at once, kept from string to string
    // The font dictionary the last Tf found under its name in its resources: the text objects of a
    // stream mostly name the same few, each looked up through the resources again otherwise.
    struct NamedFont {
        ObjectRef resources;  // where the name was looked up; held, so that no other takes its place
        std::string name;
        ObjectRef fonts;                   // the resources' font dictionary
        const PdfObject* entry = nullptr;  // the name's entry in it, held by `fonts`
    };
    std::optional<NamedFont> last_named_font_;
    std::vector<bool> hidden_stack_;  // one per open marked-content sequence: hidden by optional content
    std::size_t hidden_count_ = 0;
    std::vector<const PdfObject*> active_forms_;
    ObjectRef current_resources_;  // of the stream being run
    Matrix pattern_base_;  // pattern space of the stream being run: the page's or the form's space
    std::vector<bool> type3_uncoloured_;  // one per running glyph procedure: d1 seen
    int form_depth_ = 0;
    int tile_depth_ = 0;  // tiling pattern cells being drawn
    std::unordered_map<const PdfObject*, DecodedForm> forms_;
    // By the address of the stream's bytes, which forms_ holds; null when it had too many
    // operations to keep.
    std::unordered_map<const std::uint8_t*, std::shared_ptr<const ReadStream>> read_streams_;
    std::size_t kept_operations_ = 0;
    bool running_held_stream_ = false;  // the stream being run is held for the run
    PageSamples page_samples_;
    // The samples of the last function-based shading drawn, kept for the next one: fresh memory
    // costs far more to write first than memory written before.
    Words shading_samples_;
    std::uint64_t content_left_;
    std::uint64_t operators_left_;
    std::uint64_t content_read_ = 0;
    bool save_limit_reported_ = false;
    bool cancelled_ = false;
    bool budget_spent_ = false;
    // What all JBIG2 decodes of the page may take together: one decode's bound, so that copies
    // of an image that reaches it cost no more than one.
    Jbig2WorkShare jbig2_work_;
};

}  // namespace weft
