// The Cairo device's fills and strokes; small fills are drawn on a coverage surface of their own.
#include "raster/cairo_device_internal.hpp"

#include "raster/cairo_path.hpp"
#include "raster/dash.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace weft {
namespace {

cairo_line_cap_t cap_of(LineCap cap) {
    return cap == LineCap::Round ? CAIRO_LINE_CAP_ROUND : cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT;
}

cairo_line_join_t join_of(LineJoin join) {
    return join == LineJoin::Round ? CAIRO_LINE_JOIN_ROUND : join == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL : CAIRO_LINE_JOIN_MITER;
}

// The length of the path's polygon of points, control points included: at least its length.
double polygon_length(const Path& path) {
    double length = 0;
    Point last{};
    for (const auto& element : path) {
        for (int i = 0; i < point_count(element.verb); ++i) {
            const Point p = element.points[static_cast<std::size_t>(i)];
            if (element.verb != PathVerb::MoveTo) length += std::hypot(p.x - last.x, p.y - last.y);
            last = p;
        }
    }
    return length;
}

// A dash that stays within the segment budget, else nothing (solid).
std::optional<std::vector<double>> usable_dash(const StrokeStyle& style, double expansion, double device_length) {
    if (style.dash.empty()) return std::nullopt;
    double period = 0;
    for (const double d : style.dash) {
        if (!std::isfinite(d) || d < 0) return std::nullopt;
        period += d;
    }
    const double device_period = period * expansion * (style.dash.size() % 2 ? 2 : 1);
    if (!(device_period > 0) || !std::isfinite(device_period)) return std::nullopt;
    if (device_length / device_period * static_cast<double>(style.dash.size()) > kMaxDashSegments) return std::nullopt;
    return style.dash;
}

// Cairo cuts a stroke exactly at a clip box that is not pixel-aligned only when the stroke
// reaches past the surface; a stroke lying wholly inside gets the box rounded out to whole pixels.
// A tile cuts strokes the page keeps whole, so to draw both alike every stroke reaches past the
// surface through a zero-length subpath beyond its top-left corner, out of the pen's reach (in
// surface pixels). A pen too large for that reaches past the surface anyway.
void reach_past_surface(cairo_t* cairo, double pen_reach) {
    const double outside = pen_reach + 2;
    if (!(outside < kMaxDeviceCoordinate)) return;
    cairo_move_to(cairo, -outside, -outside);
    cairo_line_to(cairo, -outside, -outside);
}

}  // namespace

void CairoDevice::set_path(const Path& path) { add_path(cairo_, path, 0, 0); }

const Path& CairoDevice::place(const Path& path, const Matrix& to_full_page) {
    device_path(path, to_full_page, space_, placed_);
    return placed_;
}

bool CairoDevice::in_sight(const PixelBox& box) const {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    cairo_clip_extents(cairo_, &x0, &y0, &x1, &y1);
    return box.left < x1 && box.top < y1 && box.right > x0 && box.bottom > y0;
}

void CairoDevice::paint_coverage(cairo_surface_t* coverage, int x, int y, const Paint& paint) {
    const PixelBox box{x, y, x + cairo_image_surface_get_width(coverage), y + cairo_image_surface_get_height(coverage)};
    const Composite composite = begin_painting(paint.blend, paint.alpha, true, &box);
    set_paint(paint, composite);
    cairo_mask_surface(cairo_, coverage, x, y);
    end_painting(composite);
}

std::optional<PixelBox> CairoDevice::reach_box(const Path& placed, double reach) {
    const auto bounds = outline_bounds(placed);
    if (!bounds) return std::nullopt;
    const double x0 = std::floor(bounds->x0 - reach), y0 = std::floor(bounds->y0 - reach);
    const double x1 = std::ceil(bounds->x1 + reach), y1 = std::ceil(bounds->y1 + reach);
    if (!(x1 - x0 < kMaxDeviceCoordinate && y1 - y0 < kMaxDeviceCoordinate)) return std::nullopt;
    return PixelBox{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1)};
}

void CairoDevice::fill_path(const Path& path, const Matrix& ctm, bool even_odd, const Paint& paint) {
    const Matrix full = space_.full_page(ctm);
    if (!usable() || !usable_matrix(full)) return;
    const Path& placed = place(path, full);
    if (const auto box = PageCompositor::small_fill_box(placed)) {
        // Out of sight: nothing to draw.
        if (!in_sight(*box)) return;
        if (cairo_surface_t* coverage = compositor_.small_fill_coverage(placed, even_odd, *box))
            return paint_coverage(coverage, box->left, box->top, paint);
    }
    const auto box = in_knockout() ? reach_box(placed, 1) : std::nullopt;
    const Composite composite = begin_painting(paint.blend, paint.alpha, true, box ? &*box : nullptr);
    set_path(placed);
    cairo_set_fill_rule(cairo_, even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    set_paint(paint, composite);
    cairo_fill(cairo_);
    end_painting(composite);
}

void CairoDevice::stroke_path(const Path& path, const Matrix& ctm, const StrokeStyle& style, const Paint& paint) {
    const Matrix full = space_.full_page(ctm);
    if (!usable() || !usable_matrix(full) || !std::isfinite(style.width)) return;
    // The path goes to Cairo in device pixels; the pen is then given in user space through the
    // linear part of the transform, which Cairo applies to the width only.
    const double expansion = std::sqrt(std::fabs(full.a * full.d - full.b * full.c));
    const double width = std::fabs(style.width);
    const bool hairline = width * expansion < 1e-9;
    const Path* placed = &place(path, full);
    if (const auto dash = usable_dash(style, expansion, polygon_length(*placed))) {
        // Dash lengths are in user space: the path is dashed there, its curves flattened finely
        // enough for the device.
        const Path user_lines = flatten_curves(path, kCurveTolerance / expansion);
        placed = &place(dash_path(user_lines, *dash, style.dash_phase), full);
    }
    const double miter_limit = std::isfinite(style.miter_limit) ? std::clamp(style.miter_limit, 1.0, 1e4) : 10.0;
    // A pen wider than the coordinate range paints everything it could reach anyway.
    const double pen_width = hairline ? 0 : std::min(width * expansion, kMaxDeviceCoordinate) / expansion;
    const double pen_reach = hairline ? 1 : pen_width * std::sqrt(full.a * full.a + full.b * full.b + full.c * full.c + full.d * full.d);
    // A miter reaches out half the limit times the pen's width.
    const auto box = in_knockout() ? reach_box(*placed, pen_reach * (style.join == LineJoin::Miter ? std::max(1.0, miter_limit / 2) : 1)) : std::nullopt;
    const Composite composite = begin_painting(paint.blend, paint.alpha, true, box ? &*box : nullptr);
    set_path(*placed);
    set_paint(paint, composite);
    cairo_set_line_cap(cairo_, cap_of(style.cap));
    cairo_set_line_join(cairo_, join_of(style.join));
    cairo_set_miter_limit(cairo_, miter_limit);
    reach_past_surface(cairo_, pen_reach);
    if (hairline) {
        cairo_set_line_width(cairo_, 1);  // one device pixel
    } else {
        const cairo_matrix_t pen{full.a, full.b, full.c, full.d, 0, 0};
        cairo_set_matrix(cairo_, &pen);
        cairo_set_line_width(cairo_, pen_width);
    }
    cairo_stroke(cairo_);
    cairo_identity_matrix(cairo_);
    end_painting(composite);
}

}  // namespace weft
