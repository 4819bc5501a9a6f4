// Text objects: fonts, text matrices and the glyphs that text-showing operators paint.
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

#include "interp/interpreter.hpp"
#include "objects/memory_objects.hpp"

namespace weft {
namespace {

Matrix translation(double x, double y) { return {1, 0, 0, 1, x, y}; }

// The box of a glyph in glyph space, for clipping text whose outline is unknown.
Path glyph_box(const Glyph& glyph) {
    const double width = glyph.width.value_or(0) > 0 ? *glyph.width : (glyph.type3 ? 600 : 500);
    return rectangle_path(Rect{0, -200, width, 800});
}

double spacing_of(const TextState& text, CharCode code) { return text.char_spacing + (code.length == 1 && code.code == 32 ? text.word_spacing : 0); }

// How far a glyph of `width` (glyph space) moves the text matrix along x.
double horizontal_advance(const Font& font, const TextState& text, double width, double spacing) {
    return (apply_linear(font.font_matrix, {width, 0}).x * text.size + spacing) * text.horizontal_scale;
}

// The Unicode text of a code of a simple font, where the font keeps it (found on the code's first
// use); null when it has none.
const std::string* simple_font_unicode(const Font& font, CharCode code, std::string& scratch) {
    const auto& known = font.unicode_texts[code.code];
    if (!known) unicode_not_kept(font, code, scratch);
    return *known ? &**known : nullptr;
}

bool same_linear_part(const Matrix& m, const Matrix& n) {
    return std::bit_cast<std::uint64_t>(m.a) == std::bit_cast<std::uint64_t>(n.a) && std::bit_cast<std::uint64_t>(m.b) == std::bit_cast<std::uint64_t>(n.b) &&
           std::bit_cast<std::uint64_t>(m.c) == std::bit_cast<std::uint64_t>(n.c) && std::bit_cast<std::uint64_t>(m.d) == std::bit_cast<std::uint64_t>(n.d);
}

}  // namespace

void Interpreter::begin_text() {
    text_matrix_ = line_matrix_ = Matrix{};
    text_clip_.clear();
    text_clip_shown_ = false;
}

void Interpreter::end_text() {
    if (text_clip_shown_) set_clip(text_clip_, false);
    text_clip_.clear();
    text_clip_shown_ = false;
}

void Interpreter::set_font(const ObjectRef& holder, const PdfObject& raw, double size) {
    auto& text = state().text;
    text.size = size;
    if (const auto* id = raw.as<ObjectId>()) {
        const std::uint64_t key = std::uint64_t(id->number) << 16 | id->generation;
        auto& cached = context_.cache.fonts[key];
        if (!cached) {
            const DocumentFont loaded = document_font(key, holder, raw);
            cached = loaded.font;
            warn_of_font_load(*cached);
            // A device that only records leaves a face unopened until a glyph needs it (text
            // extraction rarely does), and its absence unreported.
            const bool face_known = device_paints_ || loaded.face_opened_by_load;
            if (face_known && !face_of(*cached) && cached->kind != FontKind::Type3) warn(WarningKind::FontSubstituted, "font program not available");
        }
        text.font = cached;
    } else {
        text.font = load_font(font_environment(), resolve(context_.source, alias(holder, raw)));
        warn_of_font_load(*text.font);
    }
}

DocumentFont Interpreter::document_font(std::uint64_t key, const ObjectRef& holder, const PdfObject& raw) {
    const auto fresh = [&] {
        auto font = load_font(font_environment(), resolve(context_.source, alias(holder, raw)));
        const bool opened = !face_pending(*font);
        return DocumentFont{std::move(font), opened};
    };
    DocumentFonts* shared = context_.cache.document_fonts;
    if (!shared) return fresh();
    auto& known = shared->fonts[key];
    if (!known.font) known = fresh();
    return known;
}

void Interpreter::warn_of_font_load(const Font& font) {
    if (font.to_unicode && font.to_unicode->truncated) warn(WarningKind::LimitReached, "character map past its entry limit");
}

FontEnvironment Interpreter::font_environment() const {
    return {&context_.source, context_.settings.font_provider, context_.settings.cmap_provider, context_.cache.faces,
            context_.settings.decode_limit, context_.settings.limits.cmap_entries, device_paints_};
}

void Interpreter::set_missing_font(double size) {
    if (!context_.cache.missing_font) {
        const auto standard = std::make_shared<const PdfObject>(parse_object_text("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
        context_.cache.missing_font = load_font(font_environment(), standard);
    }
    state().text.font = context_.cache.missing_font;
    state().text.size = size;
}

void Interpreter::move_text(double tx, double ty) {
    line_matrix_ = concat(translation(tx, ty), line_matrix_);
    text_matrix_ = line_matrix_;
}

void Interpreter::next_line() { move_text(0, -state().text.leading); }

void Interpreter::show_glyph(const Font& font, CharCode code, double& advance_x, double& advance_y) {
    const auto& text = state().text;
    Glyph glyph;
    glyph.font = &font;
    glyph.code = code;
    if (device_wants_glyph_text_) glyph.text = unicode_of(font, code, glyph_text_);
    glyph.width = width_of(font, code);
    glyph.type3 = font.kind == FontKind::Type3;
    glyph.vertical = font.kind == FontKind::Type0 && font.vertical;

    const Matrix size_matrix{text.size * text.horizontal_scale, 0, 0, text.size, 0, text.rise};
    Matrix glyph_transform = concat(font.font_matrix, concat(size_matrix, text_matrix_));
    VerticalMetrics metrics;
    if (glyph.vertical) {
        metrics = vertical_metrics_of(font, code);
        glyph_transform = concat(translation(-metrics.vx, -metrics.vy), glyph_transform);
    }

    if (visible()) {
        const Matrix& ctm = state().ctm;
        switch (text.render_mode) {
            case 0:
            case 4: context_.device.record_glyph(glyph, ctm, glyph_transform, DrawMode::Fill); break;
            case 1:
            case 5: context_.device.record_glyph(glyph, ctm, glyph_transform, DrawMode::Stroke); break;
            case 2:
            case 6:
                context_.device.record_glyph(glyph, ctm, glyph_transform, DrawMode::Fill);
                context_.device.record_glyph(glyph, ctm, glyph_transform, DrawMode::Stroke);
                break;
            case 3: context_.device.record_glyph(glyph, ctm, glyph_transform, DrawMode::Invisible); break;
            case 7: context_.device.record_glyph(glyph, ctm, glyph_transform, DrawMode::Clip); break;
            default: break;
        }
    }
    const int render_mode = text.render_mode;
    if (render_mode >= 4) {
        // What the face draws, if anything (a space adds nothing); the glyph's box where the
        // outline is unknown.
        const Matrix to_page = concat(glyph_transform, state().ctm);
        const auto index = glyph_index_of(font, code);
        const Path page = index ? transform_path(font.face->outline(*index), to_page) : transform_path(glyph_box(glyph), to_page);
        text_clip_.insert(text_clip_.end(), page.begin(), page.end());
        text_clip_shown_ = true;
    }

    const double spacing = spacing_of(text, code);
    if (glyph.vertical) {
        advance_x = 0;
        advance_y = metrics.w1 * font.font_matrix.d * text.size + spacing;
    } else {
        advance_x = horizontal_advance(font, text, glyph.width.value_or(0), spacing);
        advance_y = 0;
    }
    // Last: a glyph procedure may push graphics states, which moves `text`.
    if (visible() && device_paints_) paint_glyph(glyph, glyph_transform, render_mode);
}

void Interpreter::paint_glyph(const Glyph& glyph, const Matrix& glyph_transform, int render_mode) {
    const bool fills = render_mode == 0 || render_mode == 2 || render_mode == 4 || render_mode == 6;
    const bool strokes = render_mode == 1 || render_mode == 2 || render_mode == 5 || render_mode == 6;
    if (!fills && !strokes) return;
    if (glyph.type3) {
        run_type3_glyph(*glyph.font, glyph.code, glyph_transform);
        return;
    }
    const auto painted = glyph.font ? painted_glyph(*glyph.font, glyph.code) : PaintedGlyph{};
    if (!painted.index || !draw_pending_tiles()) return;
    // Taken after the cells are drawn: text in a cell may read other outlines of the face.
    const FontFace& face = *glyph.font->face;
    const Path& outline = face.outline(*painted.index);
    if (outline.empty()) return;
    const Matrix squeeze{painted.x_scale, 0, 0, 1, 0, 0};
    const Matrix glyph_to_user = painted.x_scale != 1 ? concat(squeeze, glyph_transform) : glyph_transform;
    const auto& gs = state();
    if (fills)
        if (const auto paint = paint_of(gs.fill, gs.fill_alpha)) context_.device.fill_glyph({outline, face.identity(), *painted.index}, glyph_to_user, gs.ctm, *paint);
    if (strokes)
        if (const auto paint = paint_of(gs.stroke, gs.stroke_alpha)) {
            // Built in a buffer kept from glyph to glyph.
            glyph_path_.assign(outline.begin(), outline.end());
            if (painted.x_scale != 1) glyph_path_ = transform_path(std::move(glyph_path_), squeeze);
            glyph_path_ = transform_path(std::move(glyph_path_), glyph_transform);
            context_.device.stroke_path(glyph_path_, gs.ctm, gs.line, *paint);
        }
}

void Interpreter::run_type3_glyph(const Font& font, CharCode code, const Matrix& glyph_transform) {
    if (code.code > 255 || font.glyph_names[code.code].empty()) return;
    const auto proc = entry(context_.source, font.type3_char_procs, font.glyph_names[code.code]);
    if (!proc || !proc->as<PdfStream>() || halted()) return;
    if (type3_uncoloured_.size() >= static_cast<std::size_t>(kMaxType3Depth) || form_depth_ >= kMaxFormDepth) {
        warn(WarningKind::LimitReached, "Type 3 glyphs nested too deeply");
        return;
    }
    const auto data = form_content(proc);
    if (!data) return;
    // The procedure is a content stream of its own inside the text object: the text and path
    // state around it is put back afterwards.
    const Matrix text_matrix = text_matrix_, line_matrix = line_matrix_;
    Path path = std::move(path_), text_clip = std::move(text_clip_);
    const bool text_clip_shown = text_clip_shown_;
    const auto pending_clip = pending_clip_even_odd_;
    path_.clear();
    text_clip_.clear();
    pending_clip_even_odd_.reset();
    save();
    state().ctm = concat(glyph_transform, state().ctm);
    const ObjectRef resources = font.type3_resources ? font.type3_resources : current_resources_;
    type3_uncoloured_.push_back(false);
    ++form_depth_;
    run_bytes(*data, resources);
    --form_depth_;
    type3_uncoloured_.pop_back();
    text_matrix_ = text_matrix;
    line_matrix_ = line_matrix;
    path_ = std::move(path);
    text_clip_ = std::move(text_clip);
    text_clip_shown_ = text_clip_shown;
    pending_clip_even_odd_ = pending_clip;
    if (cancelled_) return;
    restore();
}

std::optional<DrawMode> Interpreter::mode_shown_at_once(const Font& font) const {
    if (device_paints_ || !visible() || font.kind == FontKind::Type0 || font.kind == FontKind::Type3) return std::nullopt;
    switch (state().text.render_mode) {
        case 0: return DrawMode::Fill;
        case 1: return DrawMode::Stroke;
        case 3: return DrawMode::Invisible;
        default: return std::nullopt;
    }
}

void Interpreter::show_text_at_once(const Font& font, ByteSpan bytes, DrawMode mode) {
    const auto& text = state().text;
    const Matrix& ctm = state().ctm;
    const Matrix size_matrix{text.size * text.horizontal_scale, 0, 0, text.size, 0, text.rise};
    ShownString shown{&font, {}, {}};
    // The text matrix the run's linear part was made from, and size space into user space:
    // between glyphs the text matrix mostly only moves, which leaves both linear parts as they were.
    Matrix run_text_matrix, to_user;
    // A glyph's move keeps the text matrix's linear part as it was once it has kept it one time
    // (what the move makes of it depends on that part alone): from then on only e and f move.
    bool linear_part_kept = false;
    shown_glyphs_.clear();
    const auto record_run = [&] {
        if (shown_glyphs_.empty()) return;
        shown.glyphs = shown_glyphs_;
        context_.device.record_glyphs(shown, ctm, mode);
        shown_glyphs_.clear();
    };
    for (std::size_t pos = 0; pos < bytes.size();) {
        const CharCode code = next_font_code(font, bytes, pos);
        if (shown_glyphs_.empty() || (!linear_part_kept && !same_linear_part(run_text_matrix, text_matrix_))) {
            record_run();
            run_text_matrix = text_matrix_;
            to_user = concat(size_matrix, text_matrix_);
            shown.glyph_linear = concat(font.font_matrix, to_user);
        }
        const Point size_origin = concat_translation(size_matrix, text_matrix_);
        to_user.e = size_origin.x;
        to_user.f = size_origin.y;
        const Point origin = concat_translation(font.font_matrix, to_user);
        // Filled in place field by field: a glyph made whole elsewhere and copied in, or an
        // optional copied out of the font, is stored in parts and read back whole, which stalls.
        ShownGlyph& glyph = shown_glyphs_.emplace_back();
        glyph.code = code;
        if (device_wants_glyph_text_)
            if (const std::string* unicode = simple_font_unicode(font, code, glyph_text_)) {
                glyph.has_text = true;
                glyph.text = *unicode;
            }
        if (font.widths_from_program[code.code]) read_program_width(font, code.code);
        const std::optional<double>& width = font.widths[code.code];
        glyph.has_width = width.has_value();
        glyph.width = width.has_value() ? *width : 0;
        glyph.e = origin.x;
        glyph.f = origin.y;
        const Matrix move = translation(horizontal_advance(font, text, glyph.width, spacing_of(text, code)), 0);
        if (linear_part_kept) {
            const Point moved = concat_translation(move, text_matrix_);
            text_matrix_.e = moved.x;
            text_matrix_.f = moved.y;
        } else {
            const Matrix moved = concat(move, text_matrix_);
            linear_part_kept = same_linear_part(moved, text_matrix_);
            text_matrix_ = moved;
        }
    }
    record_run();
}

void Interpreter::show_text(const PdfString& string) {
    const auto font = state().text.font;
    if (!font) return;
    const ByteSpan bytes = string.bytes;
    if (const auto mode = mode_shown_at_once(*font)) {
        show_text_at_once(*font, bytes, *mode);
        return;
    }
    for (std::size_t pos = 0; pos < bytes.size();) {
        const CharCode code = next_font_code(*font, bytes, pos);
        double dx = 0, dy = 0;
        show_glyph(*font, code, dx, dy);
        text_matrix_ = concat(translation(dx, dy), text_matrix_);
    }
}

void Interpreter::show_text_array(const PdfArray& items) {
    const auto& font = state().text.font;
    const bool vertical = font && font->kind == FontKind::Type0 && font->vertical;
    for (const auto& item : items) {
        if (const auto* string = item.as<PdfString>()) {
            show_text(*string);
            continue;
        }
        double adjust = 0;
        if (const auto* integer = item.as<std::int64_t>()) adjust = static_cast<double>(*integer);
        else if (const auto* real = item.as<double>()) adjust = *real;
        else continue;
        const auto& text = state().text;  // read afresh: showing text may have moved the states
        const double shift = -adjust / 1000 * text.size;
        text_matrix_ = concat(vertical ? translation(0, shift) : translation(shift * text.horizontal_scale, 0), text_matrix_);
    }
}

}  // namespace weft
