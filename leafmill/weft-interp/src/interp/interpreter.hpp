#pragma once
// Runs content streams: operators, graphics and text state, resources, forms and marked content,
// reporting to a device.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "content/content_reader.hpp"
#include "interp/device.hpp"
#include "interp/optional_content.hpp"
#include "interp/settings.hpp"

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

struct TextState {
    double char_spacing = 0, word_spacing = 0, horizontal_scale = 1, leading = 0, size = 0, rise = 0;
    int render_mode = 0;
    std::shared_ptr<Font> font;
};

struct GraphicsState {
    Matrix ctm;
    Rect clip;  // bounds of the current clip in page space
    // One entry per clip set while this state is current: whether it reached the device.
    std::vector<bool> clips;
    double line_width = 1;
    TextState text;
};

class Interpreter {
public:
    // `page_bounds` is the initial clip, in page space.
    Interpreter(const RunContext& context, const Matrix& initial_ctm, const Rect& page_bounds);

    // Runs a content stream, or an array of them read one after another as one, with its resources.
    void run_content(const ObjectRef& contents, const ObjectRef& resources);
    // Runs a form XObject placed by `placement` (concatenated before the form's own matrix).
    void run_form(const ObjectRef& form, const ObjectRef& parent_resources, const Matrix& placement);
    bool cancelled() const { return cancelled_; }
    // True once the run was cancelled or used up one of its budgets: nothing more runs.
    bool halted() const { return cancelled_ || budget_spent_; }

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

    void run_bytes(ByteSpan data, const ObjectRef& resources);
    // Runs one stream in `frame`; `carried` holds operands passed from one stream to the next.
    void run_stream(ByteSpan data, Frame& frame, std::vector<PdfObject>& carried);
    // Decoded content under the page's remaining budget; null (with a warning) on failure.
    std::shared_ptr<const Bytes> decode_content(const PdfStream& stream);
    // A form's content, decoded once per run.
    std::shared_ptr<const Bytes> form_content(const ObjectRef& form);
    void execute(const ContentOperation& op, Frame& frame);
    void warn(WarningKind kind, std::string_view details);
    bool visible() const;

    GraphicsState& state() { return states_.back(); }
    void save();
    void save_operator(Frame& frame);
    void restore_operator(Frame& frame);
    void restore();
    void restore_to(std::size_t depth);
    void set_clip(const Path& page_path);
    void concat_ctm(const Matrix& m);

    // Paths.
    void paint_path(bool fill, bool stroke, bool close);
    void end_path();

    // Marked content.
    void begin_marked_content(const ContentOperation& op, const Frame& frame, bool with_properties);
    void end_marked_content();

    // XObjects, images, shadings.
    void do_xobject(const ContentOperation& op, const Frame& frame);
    void image_bounds(std::uint32_t width, std::uint32_t height);
    void shading();
    void inline_image(const ContentOperation& op);
    void graphics_state_dictionary(const ContentOperation& op, const Frame& frame);

    // Text.
    void begin_text();
    void end_text();
    // `raw` is the font entry as written (usually a reference), inside `holder`.
    void set_font(const ObjectRef& holder, const PdfObject& raw, double size);
    // Text in a font the resources lack is still text: it is shown in a standard font.
    void set_missing_font(double size);
    FontEnvironment font_environment() const;
    void show_text(const PdfString& text);
    void show_text_array(const PdfArray& items);
    void move_text(double tx, double ty);
    void next_line();
    void show_glyph(const Font& font, CharCode code, double& advance_x, double& advance_y);

    RunContext context_;
    std::vector<GraphicsState> states_;
    Path path_;
    Point path_start_{}, path_current_{};
    std::optional<bool> pending_clip_even_odd_;
    Matrix text_matrix_, line_matrix_;
    Path text_clip_;
    bool text_clip_shown_ = false;
    std::vector<bool> hidden_stack_;  // one per open marked-content sequence: hidden by optional content
    std::size_t hidden_count_ = 0;
    std::vector<const PdfObject*> active_forms_;
    int form_depth_ = 0;
    std::unordered_map<const PdfObject*, DecodedForm> forms_;
    std::uint64_t content_left_;
    std::uint64_t operators_left_;
    bool save_limit_reported_ = false;
    bool cancelled_ = false;
    bool budget_spent_ = false;
};

}  // namespace weft
