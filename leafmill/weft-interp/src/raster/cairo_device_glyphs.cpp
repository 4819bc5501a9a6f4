// The Cairo device's glyphs: each glyph's coverage is filled once and kept, then laid onto the
// page surface by the page compositor where a solid colour is composited normally within a box of
// whole pixels, else painted through Cairo.
#include "raster/cairo_device_internal.hpp"

#include <algorithm>
#include <cmath>

namespace weft {

void CairoDevice::fill_glyph(const GlyphOutline& glyph, const Matrix& glyph_to_user, const Matrix& ctm, const Paint& paint) {
    const Matrix full = space_.full_page(concat(glyph_to_user, ctm));
    if (!usable() || !usable_matrix(full)) return;
    const auto as_path = [&] { fill_path(transform_path(glyph.path, glyph_to_user), ctm, false, paint); };
    // The origin to the nearest step: a glyph moves by at most an eighth of a pixel.
    const double steps_x = std::nearbyint(full.e * kGlyphSteps), steps_y = std::nearbyint(full.f * kGlyphSteps);
    if (!(std::fabs(steps_x) < kMaxDeviceCoordinate && std::fabs(steps_y) < kMaxDeviceCoordinate)) return as_path();
    const double whole_x = std::floor(steps_x / kGlyphSteps), whole_y = std::floor(steps_y / kGlyphSteps);
    const int step_x = static_cast<int>(steps_x - whole_x * kGlyphSteps), step_y = static_cast<int>(steps_y - whole_y * kGlyphSteps);
    // The origin's pixel on the surface.
    const int origin_x = static_cast<int>(whole_x - space_.offset_x), origin_y = static_cast<int>(whole_y - space_.offset_y);
    const GlyphMaskKey key{glyph.face, glyph.index, step_x, step_y, full.a, full.b, full.c, full.d, quick_};
    GlyphMasks& glyph_masks = compositor_.glyph_masks();
    if (const GlyphMask* mask = glyph_masks.find(key)) return paint_glyph(*mask, origin_x + mask->left, origin_y + mask->top, paint);
    const Matrix at_step{full.a, full.b, full.c, full.d, step_x / double(kGlyphSteps), step_y / double(kGlyphSteps)};
    device_path(glyph.path, at_step, DeviceSpace{}, placed_);
    const auto box = PageCompositor::small_fill_box(placed_);
    // Too large for a mask: drawn as any path.
    if (!box) return as_path();
    const int x = origin_x + box->left, y = origin_y + box->top;
    if (!in_sight(moved(*box, origin_x, origin_y))) return;
    cairo_surface_t* drawn = compositor_.small_fill_coverage(placed_, false, *box);
    if (!drawn) return as_path();
    paint_glyph(glyph_masks.keep(key, drawn, box->left, box->top, box->width(), box->height()), x, y, paint);
}

bool CairoDevice::paints_page_straight(const Paint& paint) const {
    // Open groups, soft masks and cells draw on surfaces of their own, through Cairo.
    return compositor_.lays_straight() && outer_contexts_.empty() && groups_.empty() && !mask_ && !paint.gradient && !paint.tile &&
           paint.blend == BlendMode::Normal;
}

void CairoDevice::paint_glyph(const GlyphMask& mask, int x, int y, const Paint& paint) {
    if (paints_page_straight(paint)) {
        const double alpha = std::isfinite(paint.alpha) ? std::clamp(paint.alpha, 0.0, 1.0) : 1.0;
        switch (compositor_.lay_glyph(mask, x, y, paint.color, alpha)) {
            case PageCompositor::Laying::Done: return;
            case PageCompositor::Laying::ThroughCairo: return paint_through_cairo(mask, x, y, paint);
            case PageCompositor::Laying::NotBoxed: break;
        }
    }
    if (in_sight({x, y, x + mask.width, y + mask.height})) paint_through_cairo(mask, x, y, paint);
}

void CairoDevice::paint_through_cairo(const GlyphMask& mask, int x, int y, const Paint& paint) {
    paint_coverage(compositor_.glyph_masks().surface_of(mask), x, y, paint);
}

}  // namespace weft
