// Tiling patterns for a painting device: one cell drawn through the device, which repeats it.
#include <cmath>
#include <utility>

#include "interp/interpreter.hpp"
#include "interp_limits.hpp"

namespace weft {

// Cells drawn inside the cells of other patterns.
inline constexpr int kMaxTileDepth = 4;

std::shared_ptr<const TilingPattern> Interpreter::tiling_pattern(const PdfName& name, const ColorSpace& space,
                                                                 const std::vector<PdfObject>& operands) {
    const auto& source = context_.source;
    const auto pattern = entry(source, entry(source, current_resources_, "Pattern"), as_text(name.bytes));
    if (integer_of(entry(source, pattern, "PatternType").get()) != 1 || !pattern->as<PdfStream>()) return nullptr;
    const auto bbox = rect_value(source, entry(source, pattern, "BBox"));
    const auto x_step = number_value(entry(source, pattern, "XStep").get());
    const auto y_step = number_value(entry(source, pattern, "YStep").get());
    if (!bbox || !x_step || !y_step || !std::isfinite(*x_step) || !std::isfinite(*y_step) || *x_step == 0 || *y_step == 0) return nullptr;
    auto tiling = std::make_shared<TilingPattern>();
    tiling->pattern = pattern;
    tiling->resources = entry(source, pattern, "Resources");
    if (!dictionary_of(tiling->resources.get())) tiling->resources = current_resources_;
    Matrix matrix;
    if (const auto m = number_array(source, entry(source, pattern, "Matrix")); m && m->size() == 6)
        matrix = {(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]};
    tiling->to_page = concat(matrix, pattern_base_);
    tiling->bbox = *bbox;
    tiling->cell = Rect{bbox->x0, bbox->y0, bbox->x0 + std::fabs(*x_step), bbox->y0 + std::fabs(*y_step)};
    if (integer_of(entry(source, pattern, "PaintType").get()) == 2) {
        // Uncoloured: the colour comes with scn, in the pattern space's underlying space.
        if (!space.base) return nullptr;
        std::vector<double> components;
        for (const auto& operand : operands)
            if (const auto value = number_value(&operand)) components.push_back(*value);
        if (components.size() < space.base->components) return nullptr;
        tiling->color = to_rgb(*space.base, components);
    }
    return tiling;
}

std::shared_ptr<const Tile> Interpreter::draw_tile(const TilingPattern& tiling) {
    if (tile_depth_ >= kMaxTileDepth || halted()) return nullptr;
    // A cell too large to repeat on the device is drawn once, its box only.
    const Matrix to_device = concat(tiling.to_page, context_.device.page_to_device());
    const double x_scale = std::hypot(to_device.a, to_device.b), y_scale = std::hypot(to_device.c, to_device.d);
    const bool repeat = (tiling.cell.x1 - tiling.cell.x0) * x_scale <= kMaxPatternCellSide && (tiling.cell.y1 - tiling.cell.y0) * y_scale <= kMaxPatternCellSide;
    const Rect& drawn = repeat ? tiling.cell : tiling.bbox;
    const auto cell_space = context_.device.begin_tile(tiling.to_page, drawn, repeat);
    if (!cell_space) return nullptr;
    ++tile_depth_;
    // The cell's content has paths and text of its own; those of the painting wait for it.
    const Path outer_path = std::exchange(path_, {});
    const Point outer_start = path_start_, outer_current = path_current_;
    const auto outer_pending_clip = std::exchange(pending_clip_even_odd_, std::nullopt);
    const Matrix outer_text = text_matrix_, outer_line = line_matrix_;
    const Path outer_text_clip = std::exchange(text_clip_, {});
    const bool outer_text_clip_shown = text_clip_shown_;
    // The cell is drawn in a state of its own, clipped to the cell.
    save();
    GraphicsState& gs = state();
    gs = GraphicsState{};
    gs.ctm = *cell_space;
    gs.clip = outline_bounds(transform_path(rectangle_path(drawn), *cell_space)).value_or(Rect{});
    if (tiling.color) {
        gs.fill.space = gs.stroke.space = device_rgb();
        gs.fill.components = gs.stroke.components = {tiling.color->r, tiling.color->g, tiling.color->b};
    }
    const Matrix outer_base = std::exchange(pattern_base_, *cell_space);
    // An uncoloured cell keeps the colour it was given, as a Type 3 glyph begun with d1 does.
    type3_uncoloured_.push_back(tiling.color.has_value());
    if (const auto data = form_content(tiling.pattern)) run_bytes(*data, tiling.resources);
    type3_uncoloured_.pop_back();
    pattern_base_ = outer_base;
    restore();
    path_ = outer_path;
    path_start_ = outer_start;
    path_current_ = outer_current;
    pending_clip_even_odd_ = outer_pending_clip;
    text_matrix_ = outer_text;
    line_matrix_ = outer_line;
    text_clip_ = outer_text_clip;
    text_clip_shown_ = outer_text_clip_shown;
    --tile_depth_;
    return context_.device.end_tile();
}

}  // namespace weft
