#include "raster/cairo_device.hpp"

#include "raster/dash.hpp"
#include "raster/image_samples_on_grid.hpp"
#include "raster/pixel_format.hpp"
#include "raster/spare_words.hpp"
#include "raster/surface_difference.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace weft {
namespace {

cairo_operator_t operator_of(BlendMode mode) {
    switch (mode) {
        case BlendMode::Normal: return CAIRO_OPERATOR_OVER;
        case BlendMode::Multiply: return CAIRO_OPERATOR_MULTIPLY;
        case BlendMode::Screen: return CAIRO_OPERATOR_SCREEN;
        case BlendMode::Overlay: return CAIRO_OPERATOR_OVERLAY;
        case BlendMode::Darken: return CAIRO_OPERATOR_DARKEN;
        case BlendMode::Lighten: return CAIRO_OPERATOR_LIGHTEN;
        case BlendMode::ColorDodge: return CAIRO_OPERATOR_COLOR_DODGE;
        case BlendMode::ColorBurn: return CAIRO_OPERATOR_COLOR_BURN;
        case BlendMode::HardLight: return CAIRO_OPERATOR_HARD_LIGHT;
        case BlendMode::SoftLight: return CAIRO_OPERATOR_SOFT_LIGHT;
        case BlendMode::Difference: return CAIRO_OPERATOR_DIFFERENCE;
        case BlendMode::Exclusion: return CAIRO_OPERATOR_EXCLUSION;
        case BlendMode::Hue: return CAIRO_OPERATOR_HSL_HUE;
        case BlendMode::Saturation: return CAIRO_OPERATOR_HSL_SATURATION;
        case BlendMode::Color: return CAIRO_OPERATOR_HSL_COLOR;
        case BlendMode::Luminosity: return CAIRO_OPERATOR_HSL_LUMINOSITY;
    }
    return CAIRO_OPERATOR_OVER;
}

struct CairoTile final : Tile {
    explicit CairoTile(cairo_pattern_t* p) : pattern(p) {}
    ~CairoTile() override { cairo_pattern_destroy(pattern); }
    CairoTile(const CairoTile&) = delete;
    CairoTile& operator=(const CairoTile&) = delete;
    cairo_pattern_t* pattern;  // the cell, repeated, placed in surface pixels
};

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
    if (!(outside < kDeviceCoordinateLimit)) return;
    cairo_move_to(cairo, -outside, -outside);
    cairo_line_to(cairo, -outside, -outside);
}

// Patches larger than this many pixels a side are split, and the parts out of sight dropped, so
// that Cairo never works through more of a patch than can be seen.
constexpr double kMaxMeshPatchPixels = 512;
constexpr int kMaxMeshPatchSplits = 16;

void add_mesh_patch(cairo_pattern_t* mesh, const PatchPoints& p, const std::array<Rgb, 4>& colors, double alpha, const Rect& visible, int depth) {
    const Rect bounds = patch_bounds(p);
    if (!(bounds.x1 >= visible.x0 && bounds.x0 <= visible.x1 && bounds.y1 >= visible.y0 && bounds.y0 <= visible.y1)) return;  // NaN too
    if (std::max(bounds.x1 - bounds.x0, bounds.y1 - bounds.y0) > kMaxMeshPatchPixels && depth < kMaxMeshPatchSplits) {
        const auto quarters = split_patch(p);
        const auto corners = split_corner_values(colors, [](const Rgb& a, const Rgb& b, double t) {
            const auto mix = [t](float x, float y) { return static_cast<float>(x + (y - x) * t); };
            return Rgb{mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
        });
        for (std::size_t q = 0; q < 4; ++q) add_mesh_patch(mesh, quarters[q], corners[q], alpha, visible, depth + 1);
        return;
    }
    for (const Point& q : p)
        if (!(std::fabs(q.x) < kDeviceCoordinateLimit && std::fabs(q.y) < kDeviceCoordinateLimit)) return;
    cairo_mesh_pattern_begin_patch(mesh);
    cairo_mesh_pattern_move_to(mesh, p[0].x, p[0].y);
    // Round the boundary through corners p03, p33 and p30, then the inner points near each corner.
    constexpr std::array<std::array<std::size_t, 3>, 4> kSides = {{{1, 2, 3}, {7, 11, 15}, {14, 13, 12}, {8, 4, 0}}};
    for (const auto& side : kSides)
        cairo_mesh_pattern_curve_to(mesh, p[side[0]].x, p[side[0]].y, p[side[1]].x, p[side[1]].y, p[side[2]].x, p[side[2]].y);
    constexpr std::array<std::size_t, 4> kInner = {5, 6, 10, 9};
    for (unsigned i = 0; i < 4; ++i) {
        cairo_mesh_pattern_set_control_point(mesh, i, p[kInner[i]].x, p[kInner[i]].y);
        cairo_mesh_pattern_set_corner_color_rgba(mesh, i, colors[i].r, colors[i].g, colors[i].b, alpha);
    }
    cairo_mesh_pattern_end_patch(mesh);
}

// The path, moved by (dx, dy), as the context's only path.
void add_path(cairo_t* cairo, const Path& path, double dx, double dy) {
    cairo_new_path(cairo);
    for (const auto& element : path) {
        const auto& p = element.points;
        switch (element.verb) {
            case PathVerb::MoveTo: cairo_move_to(cairo, p[0].x + dx, p[0].y + dy); break;
            case PathVerb::LineTo: cairo_line_to(cairo, p[0].x + dx, p[0].y + dy); break;
            case PathVerb::QuadTo: {
                const Point control{p[0].x + dx, p[0].y + dy}, end{p[1].x + dx, p[1].y + dy};
                double x = 0, y = 0;
                if (!cairo_has_current_point(cairo)) cairo_move_to(cairo, control.x, control.y);
                cairo_get_current_point(cairo, &x, &y);
                cairo_curve_to(cairo, x + 2.0 / 3 * (control.x - x), y + 2.0 / 3 * (control.y - y), end.x + 2.0 / 3 * (control.x - end.x),
                               end.y + 2.0 / 3 * (control.y - end.y), end.x, end.y);
                break;
            }
            case PathVerb::CubicTo: cairo_curve_to(cairo, p[0].x + dx, p[0].y + dy, p[1].x + dx, p[1].y + dy, p[2].x + dx, p[2].y + dy); break;
            case PathVerb::Close: cairo_close_path(cairo); break;
        }
    }
}

// Fills no larger than this many pixels either way are rasterised on a surface of their own.
constexpr double kOwnSurfaceFillSide = 256;

// Whether the context's source is already this colour: a new one would be made and the old one
// freed through Cairo's process-wide pattern pool, for every glyph of a line of text.
bool source_is_colour(cairo_t* cairo, double r, double g, double b, double a) {
    cairo_pattern_t* source = cairo_get_source(cairo);
    double sr = 0, sg = 0, sb = 0, sa = 0;
    return cairo_pattern_get_type(source) == CAIRO_PATTERN_TYPE_SOLID && cairo_pattern_get_rgba(source, &sr, &sg, &sb, &sa) == CAIRO_STATUS_SUCCESS &&
           sr == r && sg == g && sb == b && sa == a;
}

// The side of the surface small fills are drawn on: the largest fill and a pixel on every side.
constexpr int kCoverageSide = static_cast<int>(kOwnSurfaceFillSide) + 4;
// Sizes of coverage kept a surface each; a page of text in a few sizes needs a few dozen.
constexpr std::size_t kMaxCoverageCorners = 256;

// Samples of an axial shading's ramp at most, whatever its length on the device.
constexpr double kMaxRampSamples = 4096;

// An axial shading as a row of colour samples along its axis (one per device pixel of it, at
// least one per colour), which Cairo stretches across the axis with bilinear filtering; a
// transparent sample lies past an end that is not extended. Cairo's own gradients step the
// colour position along each row in floating point from where the row starts, so a tile, whose
// rows start elsewhere, could come out a level off; an image is sampled at the same positions.
cairo_pattern_t* axial_pattern(const Gradient& gradient, const Matrix& shading_to_full_page, const DeviceSpace& space, double alpha, bool quick) {
    const auto& c = gradient.coords;
    const double dx = c[2] - c[0], dy = c[3] - c[1], length2 = dx * dx + dy * dy;
    if (!(length2 > 0) || !std::isfinite(length2)) return nullptr;
    const Point axis = apply_linear(shading_to_full_page, {dx, dy});
    const double device_length = std::hypot(axis.x, axis.y);
    if (!std::isfinite(device_length)) return nullptr;
    const std::size_t stops = gradient.colors.size();
    const int samples = static_cast<int>(std::clamp(std::max(static_cast<double>(stops), std::ceil(device_length) + 1), 2.0, kMaxRampSamples));
    const int lead = gradient.extend_start ? 0 : 1, width = lead + samples + (gradient.extend_end ? 0 : 1);
    // Shading space to ramp pixels: the axis from the first sample's centre to the last's, and
    // across it at the same scale.
    const double k = (samples - 1) / length2;
    const Matrix to_ramp{k * dx, -k * dy, k * dy, k * dx, lead + 0.5 - k * (dx * c[0] + dy * c[1]), k * (dy * c[0] - dx * c[1])};
    const auto from_ramp = invert(to_ramp);
    const auto sampling = from_ramp ? sampling_matrix(concat(*from_ramp, shading_to_full_page), space) : std::nullopt;
    if (!sampling) return nullptr;
    cairo_surface_t* ramp = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, 1);
    if (cairo_surface_status(ramp) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(ramp);
        return nullptr;
    }
    auto* row = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(ramp));
    const auto coverage = static_cast<std::uint8_t>(std::lround(std::clamp(alpha, 0.0, 1.0) * 255));
    for (int i = 0; i < samples; ++i) {
        const double at = static_cast<double>(i) / (samples - 1) * static_cast<double>(stops - 1);
        const std::size_t from = std::min(static_cast<std::size_t>(at), stops - 2);
        const double t = at - static_cast<double>(from);
        const Rgb& p = gradient.colors[from];
        const Rgb& q = gradient.colors[from + 1];
        const auto channel = [t](float x, float y) { return static_cast<std::uint8_t>(std::lround(std::clamp(x + (y - x) * t, 0.0, 1.0) * 255)); };
        row[lead + i] = native_premultiplied_pixel(channel(p.r, q.r), channel(p.g, q.g), channel(p.b, q.b), coverage);
    }
    cairo_surface_mark_dirty(ramp);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(ramp);
    cairo_surface_destroy(ramp);
    const cairo_matrix_t matrix{sampling->a, sampling->b, sampling->c, sampling->d, sampling->e, sampling->f};
    cairo_pattern_set_matrix(pattern, &matrix);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, quick ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
    return pattern;
}

}  // namespace

CairoDevice::CairoDevice(cairo_t* cairo, const DeviceSpace& space, bool quick, GlyphMasks& glyph_masks)
    : cairo_(cairo), space_(space), quick_(quick), glyph_masks_(glyph_masks) {
    cairo_set_antialias(cairo_, quick ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_DEFAULT);
}

void CairoDevice::clip_to_page(const Rect& page_rect) { clip_path(rectangle_path(page_rect), false); }

CairoDevice::~CairoDevice() {
    // A run that stopped while drawing a soft mask or cell leaves its context open.
    while (!outer_contexts_.empty()) leave_inner_context();
    for (const auto& [size, corner] : coverage_corners_) cairo_surface_destroy(corner);
    if (coverage_cairo_) cairo_destroy(coverage_cairo_);
    if (coverage_surface_) cairo_surface_destroy(coverage_surface_);
}

void CairoDevice::leave_inner_context() {
    const OuterContext outer = outer_contexts_.back();
    outer_contexts_.pop_back();
    cairo_destroy(cairo_);
    cairo_ = outer.cairo;
    saved_ = outer.saves;
    saved_masks_.resize(outer.masks);
}

void CairoDevice::restore_to(std::size_t saves) {
    while (saved_ > saves) {
        // Restoring in an error state does nothing, but the counts still follow.
        cairo_restore(cairo_);
        --saved_;
        mask_ = std::move(saved_masks_.back());
        saved_masks_.pop_back();
    }
}

void CairoDevice::save_state() {
    if (!usable()) return;
    cairo_save(cairo_);
    ++saved_;
    saved_masks_.push_back(mask_);
}

void CairoDevice::restore_state() {
    if (!usable() || saved_ == 0) return;
    cairo_restore(cairo_);
    --saved_;
    mask_ = std::move(saved_masks_.back());
    saved_masks_.pop_back();
}

void CairoDevice::set_path(const Path& path) { add_path(cairo_, path, 0, 0); }

const Path& CairoDevice::place(const Path& path, const Matrix& to_full_page) {
    device_path(path, to_full_page, space_, placed_);
    return placed_;
}

cairo_pattern_t* CairoDevice::gradient_pattern(const Gradient& gradient, double alpha) const {
    const Matrix full = space_.full_page(gradient.matrix);
    if (gradient.kind == GradientKind::Mesh) {
        Matrix to_device = full;
        to_device.e -= space_.offset_x;
        to_device.f -= space_.offset_y;
        return mesh_pattern(gradient, to_device, alpha);
    }
    if (gradient.colors.size() < 2) return nullptr;
    const auto& c = gradient.coords;
    for (const double v : c)
        if (!std::isfinite(v) || std::fabs(v) > 1e9) return nullptr;
    if (!gradient.radial()) return axial_pattern(gradient, full, space_, alpha, quick_);
    Matrix to_device = full;
    to_device.e -= space_.offset_x;
    to_device.f -= space_.offset_y;
    const auto inverse = usable_matrix(to_device) ? invert(to_device) : std::nullopt;
    if (!inverse) return nullptr;
    cairo_pattern_t* pattern = cairo_pattern_create_radial(c[0], c[1], c[2], c[3], c[4], c[5]);
    const double last = static_cast<double>(gradient.colors.size() - 1);
    for (std::size_t i = 0; i < gradient.colors.size(); ++i) {
        const Rgb& color = gradient.colors[i];
        cairo_pattern_add_color_stop_rgba(pattern, static_cast<double>(i) / last, color.r, color.g, color.b, alpha);
    }
    const cairo_matrix_t matrix{inverse->a, inverse->b, inverse->c, inverse->d, inverse->e, inverse->f};
    cairo_pattern_set_matrix(pattern, &matrix);
    cairo_pattern_set_extend(pattern, gradient.extend_end ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
    return pattern;
}

cairo_pattern_t* CairoDevice::mesh_pattern(const Gradient& gradient, const Matrix& to_device, double alpha) const {
    if (!usable_matrix(to_device)) return nullptr;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    cairo_clip_extents(cairo_, &x0, &y0, &x1, &y1);
    const Rect visible{x0 - 1, y0 - 1, x1 + 1, y1 + 1};
    cairo_pattern_t* mesh = cairo_pattern_create_mesh();
    for (const auto& patch : gradient.patches) {
        PatchPoints points = patch.points;
        for (auto& p : points) p = apply(to_device, p);
        add_mesh_patch(mesh, points, patch.colors, alpha, visible, 0);
    }
    return mesh;
}

cairo_pattern_t* CairoDevice::over_background(const Gradient& gradient, double alpha) {
    cairo_pattern_t* shading = gradient_pattern(gradient, 1);
    if (!shading) return nullptr;
    // The shading over its background, opaque, then made as transparent as the painting.
    cairo_push_group(cairo_);
    cairo_set_source_rgb(cairo_, gradient.background->r, gradient.background->g, gradient.background->b);
    cairo_paint(cairo_);
    cairo_set_source(cairo_, shading);
    cairo_paint(cairo_);
    cairo_pattern_destroy(shading);
    cairo_pattern_t* opaque = cairo_pop_group(cairo_);
    cairo_push_group(cairo_);
    cairo_set_source(cairo_, opaque);
    cairo_paint_with_alpha(cairo_, alpha);
    cairo_pattern_destroy(opaque);
    return cairo_pop_group(cairo_);
}

// Small fills are drawn whole on an A8 surface that holds all of it: Cairo cuts the edges of a
// path that crosses the surface it draws on, and the cut moves the coverage of nearby pixels by a
// level; text and small shapes cut by a tile's edge would then differ from the page. On a surface
// of its own a fill is never cut, and comes out the same in every tile.
std::optional<CairoDevice::CoverageBox> CairoDevice::small_fill_box(const Path& placed) const {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const auto& element : placed)
        if (element.verb != PathVerb::Close)
            for (int i = 0; i < point_count(element.verb); ++i) {
                const Point p = element.points[static_cast<std::size_t>(i)];
                x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
            }
    if (!(x0 <= x1 && y0 <= y1 && x1 - x0 < kOwnSurfaceFillSide && y1 - y0 < kOwnSurfaceFillSide)) return std::nullopt;
    const int left = static_cast<int>(std::floor(x0)) - 1, top = static_cast<int>(std::floor(y0)) - 1;
    const CoverageBox box{left, top, static_cast<int>(std::ceil(x1)) + 1 - left, static_cast<int>(std::ceil(y1)) + 1 - top};
    if (box.width > kCoverageSide || box.height > kCoverageSide) return std::nullopt;
    return box;
}

bool CairoDevice::in_sight(double x, double y, int width, int height) const {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    cairo_clip_extents(cairo_, &x0, &y0, &x1, &y1);
    return x < x1 && y < y1 && x + width > x0 && y + height > y0;
}

cairo_surface_t* CairoDevice::small_fill_coverage(const Path& placed, bool even_odd, const CoverageBox& box) {
    if (!coverage_cairo_) {
        coverage_surface_ = cairo_image_surface_create(CAIRO_FORMAT_A8, kCoverageSide, kCoverageSide);
        coverage_cairo_ = cairo_create(coverage_surface_);
        cairo_set_antialias(coverage_cairo_, quick_ ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_DEFAULT);
    }
    if (cairo_status(coverage_cairo_) != CAIRO_STATUS_SUCCESS) return nullptr;
    // Only the corner this fill uses is cleared and shown; the rest may hold earlier fills.
    cairo_surface_flush(coverage_surface_);
    unsigned char* data = cairo_image_surface_get_data(coverage_surface_);
    const int stride = cairo_image_surface_get_stride(coverage_surface_);
    for (int y = 0; y < box.height; ++y) std::memset(data + static_cast<std::ptrdiff_t>(y) * stride, 0, static_cast<std::size_t>(box.width));
    cairo_surface_mark_dirty_rectangle(coverage_surface_, 0, 0, box.width, box.height);
    add_path(coverage_cairo_, placed, -box.left, -box.top);
    cairo_set_fill_rule(coverage_cairo_, even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_fill(coverage_cairo_);
    if (cairo_status(coverage_cairo_) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_surface_flush(coverage_surface_);
    if (coverage_corners_.size() >= kMaxCoverageCorners && !coverage_corners_.contains({box.width, box.height})) {
        for (const auto& [size, corner] : coverage_corners_) cairo_surface_destroy(corner);
        coverage_corners_.clear();
    }
    cairo_surface_t*& corner = coverage_corners_[{box.width, box.height}];
    if (!corner) corner = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_A8, box.width, box.height, stride);
    else cairo_surface_mark_dirty(corner);
    return corner;
}

void CairoDevice::paint_coverage(cairo_surface_t* coverage, double x, double y, const Paint& paint) {
    const PixelBox box{x, y, cairo_image_surface_get_width(coverage), cairo_image_surface_get_height(coverage)};
    const Composite composite = begin_painting(paint.blend, paint.alpha, true, &box);
    set_paint(paint, composite);
    cairo_mask_surface(cairo_, coverage, x, y);
    end_painting(composite);
}

void CairoDevice::set_paint(const Paint& paint, const Composite& composite) {
    const double alpha = drawing_alpha(composite);
    cairo_pattern_t* gradient = !paint.gradient             ? nullptr
                                : paint.gradient->background ? over_background(*paint.gradient, alpha)
                                                             : gradient_pattern(*paint.gradient, alpha);
    if (gradient) {
        cairo_set_source(cairo_, gradient);
        cairo_pattern_destroy(gradient);
    } else if (paint.tile) {
        cairo_set_source(cairo_, static_cast<const CairoTile&>(*paint.tile).pattern);
    } else if (const double a = paint.gradient ? 0.0 : alpha; !source_is_colour(cairo_, paint.color.r, paint.color.g, paint.color.b, a)) {
        cairo_set_source_rgba(cairo_, paint.color.r, paint.color.g, paint.color.b, a);
    }
    cairo_set_operator(cairo_, drawing_operator(composite));
}

cairo_operator_t CairoDevice::compositing(BlendMode blend) const {
    // In a knockout group each object replaces what the group drew before it where it covers
    // it, as if composited onto the group's backdrop alone; normally composited, or blended with
    // the clear backdrop of an isolated group, it shows as itself.
    if (in_knockout() && (blend == BlendMode::Normal || !groups_.back().backdrop)) return CAIRO_OPERATOR_SOURCE;
    return operator_of(blend);
}

std::optional<CairoDevice::PixelBox> CairoDevice::reach_box(const Path& placed, double reach) {
    const auto bounds = outline_bounds(placed);
    if (!bounds) return std::nullopt;
    const double x0 = std::floor(bounds->x0 - reach), y0 = std::floor(bounds->y0 - reach);
    const double x1 = std::ceil(bounds->x1 + reach), y1 = std::ceil(bounds->y1 + reach);
    if (!(x1 - x0 < kDeviceCoordinateLimit && y1 - y0 < kDeviceCoordinateLimit)) return std::nullopt;
    return PixelBox{x0, y0, static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

bool CairoDevice::in_knockout() const {
    const std::size_t outer_groups = outer_contexts_.empty() ? 0 : outer_contexts_.back().groups;
    return groups_.size() > outer_groups && groups_.back().knockout;
}

CairoDevice::Composite CairoDevice::begin_painting(BlendMode blend, double alpha, bool masked, const PixelBox* box) {
    Composite composite{Composite::Way::Direct, blend, std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0, masked ? mask_.get() : nullptr};
    // Under a soft mask, a member of a knockout group covers what the group drew before it.
    if (composite.mask) composite.way = Composite::Way::Masked;
    else if (in_knockout() && blend != BlendMode::Normal && groups_.back().backdrop) composite.way = Composite::Way::Knockout;
    if (composite.way == Composite::Way::Knockout && box) {
        cairo_save(cairo_);
        cairo_rectangle(cairo_, box->x, box->y, box->width, box->height);
        cairo_clip(cairo_);
        composite.within = true;
    }
    if (composite.way != Composite::Way::Direct) cairo_push_group(cairo_);
    return composite;
}

cairo_operator_t CairoDevice::drawing_operator(const Composite& composite) const {
    return composite.way == Composite::Way::Direct ? compositing(composite.blend) : CAIRO_OPERATOR_OVER;
}

double CairoDevice::drawing_alpha(const Composite& composite) { return composite.way == Composite::Way::Knockout ? 1 : composite.alpha; }

void CairoDevice::fill_path(const Path& path, const Matrix& ctm, bool even_odd, const Paint& paint) {
    const Matrix full = space_.full_page(ctm);
    if (!usable() || !usable_matrix(full)) return;
    const Path& placed = place(path, full);
    if (const auto box = small_fill_box(placed)) {
        // Out of sight: nothing to draw.
        if (!in_sight(box->left, box->top, box->width, box->height)) return;
        if (cairo_surface_t* coverage = small_fill_coverage(placed, even_odd, *box)) return paint_coverage(coverage, box->left, box->top, paint);
    }
    const auto box = in_knockout() ? reach_box(placed, 1) : std::nullopt;
    const Composite composite = begin_painting(paint.blend, paint.alpha, true, box ? &*box : nullptr);
    set_path(placed);
    cairo_set_fill_rule(cairo_, even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    set_paint(paint, composite);
    cairo_fill(cairo_);
    end_painting(composite);
}

void CairoDevice::fill_glyph(const GlyphOutline& glyph, const Matrix& glyph_to_user, const Matrix& ctm, const Paint& paint) {
    const Matrix full = space_.full_page(concat(glyph_to_user, ctm));
    if (!usable() || !usable_matrix(full)) return;
    const auto as_path = [&] { fill_path(transform_path(glyph.path, glyph_to_user), ctm, false, paint); };
    // The origin to the nearest step: a glyph moves by at most an eighth of a pixel.
    const double steps_x = std::nearbyint(full.e * kGlyphSteps), steps_y = std::nearbyint(full.f * kGlyphSteps);
    if (!(std::fabs(steps_x) < kDeviceCoordinateLimit && std::fabs(steps_y) < kDeviceCoordinateLimit)) return as_path();
    const double whole_x = std::floor(steps_x / kGlyphSteps), whole_y = std::floor(steps_y / kGlyphSteps);
    const int step_x = static_cast<int>(steps_x - whole_x * kGlyphSteps), step_y = static_cast<int>(steps_y - whole_y * kGlyphSteps);
    const GlyphMaskKey key{glyph.face_serial, glyph.index, step_x, step_y, full.a, full.b, full.c, full.d, quick_};
    const GlyphMask* mask = glyph_masks_.find(key);
    if (!mask) {
        const Matrix at_step{full.a, full.b, full.c, full.d, step_x / double(kGlyphSteps), step_y / double(kGlyphSteps)};
        device_path(glyph.path, at_step, DeviceSpace{}, placed_);
        const auto box = small_fill_box(placed_);
        // Too large for a mask: drawn as any path.
        if (!box) return as_path();
        const double x = whole_x - space_.offset_x + box->left, y = whole_y - space_.offset_y + box->top;
        if (!in_sight(x, y, box->width, box->height)) return;
        cairo_surface_t* drawn = small_fill_coverage(placed_, false, *box);
        if (!drawn) return as_path();
        // Painted from the kept copy, or from the device's own surface when none could be kept.
        mask = glyph_masks_.keep(key, drawn, box->left, box->top, box->width, box->height);
        return paint_coverage(mask ? mask->coverage : drawn, x, y, paint);
    }
    const double x = whole_x - space_.offset_x + mask->left, y = whole_y - space_.offset_y + mask->top;
    const int width = cairo_image_surface_get_width(mask->coverage), height = cairo_image_surface_get_height(mask->coverage);
    if (in_sight(x, y, width, height)) paint_coverage(mask->coverage, x, y, paint);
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
    const double pen_width = hairline ? 0 : std::min(width * expansion, kDeviceCoordinateLimit) / expansion;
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

void CairoDevice::clip_path(const Path& page_space_path, bool even_odd) {
    if (!usable()) return;
    set_path(place(page_space_path, Matrix{space_.scale_x, 0, 0, space_.scale_y, 0, 0}));
    cairo_set_fill_rule(cairo_, even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_clip(cairo_);
}

std::optional<CairoDevice::ImagePlacement> CairoDevice::image_placement(const RasterImage& image, const Matrix& ctm) const {
    const Matrix full = space_.full_page(ctm);
    if (!usable() || !usable_matrix(full) || image.width == 0 || image.height == 0 || image.width > kMaxImageSide || image.height > kMaxImageSide)
        return std::nullopt;
    // Image pixels to the unit square (first row at the top), then to full-page pixels.
    const Matrix to_device = concat(Matrix{1.0 / image.width, 0, 0, -1.0 / image.height, 0, 1}, full);
    const auto sampling = sampling_matrix(to_device, space_);
    if (!sampling) return std::nullopt;
    // Drawn larger than its pixels, an image stays sharp unless it asks to be smoothed; drawn
    // smaller, it is always smoothed.
    const bool enlarged = std::hypot(to_device.a, to_device.b) >= 1 && std::hypot(to_device.c, to_device.d) >= 1;
    return ImagePlacement{full, to_device, *sampling, quick_ || (enlarged && !image.interpolate)};
}

void CairoDevice::clip_to_image(const Matrix& full) {
    cairo_save(cairo_);
    set_path(place(rectangle_path(Rect{0, 0, 1, 1}), full));
    cairo_set_fill_rule(cairo_, CAIRO_FILL_RULE_WINDING);
    cairo_clip(cairo_);
}

cairo_pattern_t* CairoDevice::begin_image(const RasterImage& image, const Matrix& ctm) {
    const auto placement = image_placement(image, ctm);
    if (!placement || image.pixels.size() != std::size_t{image.width} * image.height) return nullptr;
    const Matrix& inverse = placement->sampling;
    auto* data = reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(image.pixels.data()));
    cairo_surface_t* surface = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, static_cast<int>(image.width),
                                                                   static_cast<int>(image.height), static_cast<int>(image.width * 4));
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
    cairo_surface_destroy(surface);
    const cairo_matrix_t matrix{inverse.a, inverse.b, inverse.c, inverse.d, inverse.e, inverse.f};
    cairo_pattern_set_matrix(pattern, &matrix);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, placement->nearest ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    clip_to_image(placement->full);
    if (placement->nearest) {
        // Sampled by us where the image shows, so that a tile picks the page's samples.
        const auto full_page_to_image = invert(placement->to_device);
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        cairo_clip_extents(cairo_, &x0, &y0, &x1, &y1);
        cairo_surface_t* target = cairo_get_target(cairo_);
        const int left = static_cast<int>(std::max(0.0, std::floor(x0))), top = static_cast<int>(std::max(0.0, std::floor(y0)));
        const PixelArea area{left, top,
                             static_cast<int>(std::min<double>(cairo_image_surface_get_width(target), std::ceil(x1))) - left,
                             static_cast<int>(std::min<double>(cairo_image_surface_get_height(target), std::ceil(y1))) - top};
        if (cairo_surface_t* samples = full_page_to_image ? image_samples_on_grid(image, *full_page_to_image, space_.offset_x, space_.offset_y, area)
                                                         : nullptr) {
            cairo_pattern_destroy(pattern);
            pattern = cairo_pattern_create_for_surface(samples);
            cairo_surface_destroy(samples);
            cairo_matrix_t at_area;
            cairo_matrix_init_translate(&at_area, -area.x, -area.y);
            cairo_pattern_set_matrix(pattern, &at_area);
            cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
        }
    }
    return pattern;
}

void CairoDevice::draw_image(const RasterImage& image, const Matrix& ctm, double alpha, BlendMode blend) {
    paint_image(image, ctm, {blend, alpha, !image.own_soft_mask}, [this](cairo_pattern_t* pattern, const Composite& composite) {
        cairo_set_source(cairo_, pattern);
        cairo_set_operator(cairo_, drawing_operator(composite));
        cairo_paint_with_alpha(cairo_, drawing_alpha(composite));
    });
}

void CairoDevice::fill_image_mask(const RasterImage& mask, const Matrix& ctm, const Paint& paint) {
    paint_image(mask, ctm, {paint.blend, paint.alpha, true}, [this, &paint](cairo_pattern_t* pattern, const Composite& composite) {
        set_paint(paint, composite);
        cairo_mask(cairo_, pattern);
    });
}

void CairoDevice::paint_image(const RasterImage& image, const Matrix& ctm, const ImageComposite& how, const BandPainter& paint) {
    if (image.pixels.empty() && image.rows) {
        if (auto whole = draw_in_bands(image, ctm, how, paint)) {
            paint_image(*whole, ctm, how, paint);
            keep_spare_words(std::move(whole->pixels));
        }
        return;
    }
    cairo_pattern_t* pattern = begin_image(image, ctm);
    if (!pattern) return;
    const Composite composite = begin_painting(how.blend, how.alpha, how.masked);
    paint(pattern, composite);
    end_painting(composite);
    cairo_restore(cairo_);
    cairo_pattern_destroy(pattern);
}

namespace {

// Device rows painted at once from an image made by rows.
constexpr int kBandRows = 64;

}  // namespace

std::optional<RasterImage> CairoDevice::draw_in_bands(const RasterImage& image, const Matrix& ctm, const ImageComposite& how, const BandPainter& paint) {
    const auto placement = image_placement(image, ctm);
    if (!placement) return std::nullopt;
    const Matrix& sampling = placement->sampling;
    if (placement->nearest || sampling.b != 0 || sampling.c != 0 || sampling.d == 0) {
        // Sampled at device pixels, or turned so that a band of the page needs every row.
        RasterImage whole;
        whole.width = image.width;
        whole.height = image.height;
        whole.interpolate = image.interpolate;
        whole.pixels = take_spare_words(std::size_t{image.width} * image.height, false);
        if (!image.rows(image.height, whole.pixels.data())) return std::nullopt;
        return whole;
    }
    clip_to_image(placement->full);
    const Composite composite = begin_painting(how.blend, how.alpha, how.masked);
    paint_bands(image, sampling, composite, paint);
    end_painting(composite);
    cairo_restore(cairo_);
    return std::nullopt;
}

void CairoDevice::paint_bands(const RasterImage& image, const Matrix& sampling, const Composite& composite, const BandPainter& paint) {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    cairo_clip_extents(cairo_, &x0, &y0, &x1, &y1);
    const int top = static_cast<int>(std::floor(y0)), bottom = static_cast<int>(std::ceil(y1));
    if (bottom <= top) return;
    // Grid row at device row y: sampling.d * y + sampling.f. A band takes the grid rows its
    // pixels sample and a margin beyond the filter's reach, so that it is painted exactly as
    // from the whole grid.
    const double margin = std::ceil(std::fabs(sampling.d)) * 2 + 4;
    const std::size_t width = image.width;
    const auto held_rows = static_cast<std::uint32_t>(std::min<double>(image.height, std::ceil(std::fabs(sampling.d) * kBandRows) + 2 * margin + 2));
    Words held = take_spare_words(held_rows * width, false);
    std::uint32_t first = 0, end = 0;  // the grid rows held
    const int bands = (bottom - top + kBandRows - 1) / kBandRows;
    for (int i = 0; i < bands; ++i) {
        // Bands follow the grid's rows down, which may run up the page.
        const int band = sampling.d > 0 ? i : bands - 1 - i;
        const int from = top + band * kBandRows, to = std::min(bottom, from + kBandRows);
        const double a = sampling.d * from + sampling.f, b = sampling.d * to + sampling.f;
        const auto grid_row = [&](double row) { return static_cast<std::uint32_t>(std::clamp(row, 0.0, static_cast<double>(image.height))); };
        const std::uint32_t g0 = grid_row(std::floor(std::min(a, b)) - margin), g1 = grid_row(std::ceil(std::max(a, b)) + margin);
        if (g1 <= g0) continue;
        // Rows above the band leave; rows passed over are made and dropped; the band's are made.
        if (g0 >= end) {
            for (std::uint32_t skip = end; skip < g0;) {
                const std::uint32_t count = std::min(g0 - skip, held_rows);
                if (!image.rows(count, held.data())) return;
                skip += count;
            }
            first = end = g0;
        } else if (g0 > first) {
            std::memmove(held.data(), held.data() + (g0 - first) * width, (end - g0) * width * sizeof(std::uint32_t));
            first = g0;
        }
        if (g1 > end) {
            if (!image.rows(g1 - end, held.data() + (end - first) * width)) return;
            end = g1;
        }
        cairo_surface_t* part = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(held.data() + (g0 - first) * width),
                                                                    CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(g1 - g0),
                                                                    static_cast<int>(width * 4));
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(part);
        cairo_surface_destroy(part);
        const cairo_matrix_t matrix{sampling.a, sampling.b, sampling.c, sampling.d, sampling.e, sampling.f - g0};
        cairo_pattern_set_matrix(pattern, &matrix);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
        cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
        cairo_save(cairo_);
        cairo_rectangle(cairo_, std::floor(x0), from, std::ceil(x1) - std::floor(x0), to - from);
        cairo_clip(cairo_);
        paint(pattern, composite);
        cairo_restore(cairo_);
        cairo_pattern_destroy(pattern);
    }
    keep_spare_words(std::move(held));
}

void CairoDevice::begin_group(double alpha, BlendMode blend, bool knockout, bool isolated) {
    // Cairo groups start clear. A group that sees its backdrop starts as a copy of it, so that
    // blend modes inside act against the backdrop, and its result then takes the backdrop's place
    // in proportion to the group's alpha; since the copy holds the backdrop already, this is only
    // done where the group itself composites normally and without knockout, and not as a member
    // of a knockout group, which sees only that group's backdrop. Other groups are drawn over a
    // clear backdrop; a knockout group keeps its backdrop for its members to blend with.
    const bool over_backdrop = !isolated && !knockout && blend == BlendMode::Normal && !in_knockout();
    std::shared_ptr<cairo_surface_t> backdrop;
    if (over_backdrop || (knockout && !isolated)) backdrop.reset(cairo_surface_reference(cairo_get_group_target(cairo_)), cairo_surface_destroy);
    cairo_push_group(cairo_);
    if (over_backdrop) {
        cairo_set_source_surface(cairo_, backdrop.get(), 0, 0);
        cairo_set_operator(cairo_, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cairo_);
        cairo_set_operator(cairo_, CAIRO_OPERATOR_OVER);
        backdrop.reset();
    }
    groups_.push_back({std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0, blend, knockout, over_backdrop, std::move(backdrop), mask_, saved_});
    mask_ = nullptr;  // a group starts without a soft mask; its own state sets one
}

void CairoDevice::end_group() {
    if (groups_.empty()) return;
    const Group group = groups_.back();
    groups_.pop_back();
    restore_to(group.saves);
    cairo_pattern_t* drawn = cairo_pop_group(cairo_);
    mask_ = group.mask;
    if (usable()) {
        // A member of a knockout group goes in by its shape, whatever its alpha.
        if (in_knockout() && !mask_) {
            knock_out(drawn, {Composite::Way::Knockout, group.blend, group.alpha, nullptr});
        } else {
            const Composite composite = begin_painting(group.blend, group.alpha);
            cairo_set_source(cairo_, drawn);
            // SOURCE with an alpha moves the backdrop towards the group's result by that share.
            cairo_set_operator(cairo_, group.over_backdrop ? CAIRO_OPERATOR_SOURCE : drawing_operator(composite));
            cairo_paint_with_alpha(cairo_, drawing_alpha(composite));
            cairo_set_operator(cairo_, CAIRO_OPERATOR_OVER);
            end_painting(composite);
        }
    }
    cairo_pattern_destroy(drawn);
}

namespace {

struct CairoSoftMask final : SoftMask {
    explicit CairoSoftMask(cairo_surface_t* s) : surface(s) {}
    ~CairoSoftMask() override { cairo_surface_destroy(surface); }
    CairoSoftMask(const CairoSoftMask&) = delete;
    CairoSoftMask& operator=(const CairoSoftMask&) = delete;
    cairo_surface_t* surface;  // A8, the size of the drawing surface
};

cairo_surface_t* mask_surface(const SoftMask& mask) { return static_cast<const CairoSoftMask&>(mask).surface; }

}  // namespace

void CairoDevice::end_painting(const Composite& composite) {
    if (composite.way == Composite::Way::Direct) return;
    cairo_pattern_t* drawn = cairo_pop_group(cairo_);
    if (composite.way == Composite::Way::Knockout) {
        knock_out(drawn, composite);
        if (composite.within) cairo_restore(cairo_);
    } else {
        cairo_set_source(cairo_, drawn);
        cairo_set_operator(cairo_, operator_of(composite.blend));
        cairo_mask_surface(cairo_, mask_surface(*composite.mask), 0, 0);
        cairo_set_operator(cairo_, CAIRO_OPERATOR_OVER);
    }
    cairo_pattern_destroy(drawn);
}

void CairoDevice::knock_out(cairo_pattern_t* drawn, const Composite& composite) {
    // What the group drew beneath goes where the member lies, at any opacity of the member.
    cairo_set_source(cairo_, drawn);
    cairo_set_operator(cairo_, CAIRO_OPERATOR_DEST_OUT);
    cairo_paint(cairo_);
    if (composite.blend != BlendMode::Normal && groups_.back().backdrop) {
        cairo_pattern_t* blended = blended_over_backdrop(drawn, composite.alpha, composite.blend);
        cairo_set_source(cairo_, blended);
        cairo_pattern_destroy(blended);
        cairo_set_operator(cairo_, CAIRO_OPERATOR_ADD);
        cairo_paint(cairo_);
    } else {
        cairo_set_operator(cairo_, CAIRO_OPERATOR_ADD);
        cairo_paint_with_alpha(cairo_, composite.alpha);
    }
    cairo_set_operator(cairo_, CAIRO_OPERATOR_OVER);
}

cairo_pattern_t* CairoDevice::blended_over_backdrop(cairo_pattern_t* member, double alpha, BlendMode blend) {
    cairo_surface_t* backdrop = groups_.back().backdrop.get();
    const auto over_backdrop = [&](cairo_operator_t op) {
        cairo_push_group(cairo_);
        cairo_set_source_surface(cairo_, backdrop, 0, 0);
        cairo_set_operator(cairo_, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cairo_);
        cairo_set_source(cairo_, member);
        cairo_set_operator(cairo_, op);
        cairo_paint_with_alpha(cairo_, alpha);
        return cairo_pop_group(cairo_);
    };
    // Blending keeps the backdrop where the member does not cover it; what DEST_OUT leaves of
    // the backdrop is exactly that part.
    cairo_pattern_t* blended = over_backdrop(operator_of(blend));
    cairo_pattern_t* left = over_backdrop(CAIRO_OPERATOR_DEST_OUT);
    cairo_surface_t *blended_surface = nullptr, *left_surface = nullptr;
    if (cairo_pattern_get_surface(blended, &blended_surface) == CAIRO_STATUS_SUCCESS &&
        cairo_pattern_get_surface(left, &left_surface) == CAIRO_STATUS_SUCCESS)
        subtract_surface(blended_surface, left_surface);
    cairo_pattern_destroy(left);
    return blended;
}

void CairoDevice::begin_soft_mask() {
    cairo_surface_t* target = cairo_get_target(cairo_);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(target),
                                                          cairo_image_surface_get_height(target));
    outer_contexts_.push_back({cairo_, saved_, saved_masks_.size(), groups_.size()});
    cairo_ = cairo_create(surface);
    cairo_surface_destroy(surface);  // the context holds it
    cairo_set_antialias(cairo_, quick_ ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_DEFAULT);
    // The mask's group is drawn within the clip in force where the mask is set.
    cairo_rectangle_list_t* clips = cairo_copy_clip_rectangle_list(outer_contexts_.back().cairo);
    if (clips->status == CAIRO_STATUS_SUCCESS) {
        for (int i = 0; i < clips->num_rectangles; ++i) {
            const auto& r = clips->rectangles[i];
            cairo_rectangle(cairo_, r.x, r.y, r.width, r.height);
        }
        cairo_clip(cairo_);
    }
    cairo_rectangle_list_destroy(clips);
    mask_ = nullptr;
}

std::shared_ptr<const SoftMask> CairoDevice::end_soft_mask(const SoftMaskStyle& style) {
    if (outer_contexts_.empty()) return nullptr;
    cairo_surface_t* drawn = cairo_surface_reference(cairo_get_target(cairo_));
    leave_inner_context();
    cairo_surface_flush(drawn);
    const int width = cairo_image_surface_get_width(drawn), height = cairo_image_surface_get_height(drawn);
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    if (cairo_surface_status(drawn) == CAIRO_STATUS_SUCCESS && cairo_surface_status(mask) == CAIRO_STATUS_SUCCESS) {
        const unsigned char* in = cairo_image_surface_get_data(drawn);
        unsigned char* out = cairo_image_surface_get_data(mask);
        const int in_stride = cairo_image_surface_get_stride(drawn), out_stride = cairo_image_surface_get_stride(mask);
        const float back[3] = {style.backdrop.r * 255, style.backdrop.g * 255, style.backdrop.b * 255};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint32_t pixel = 0;
                std::memcpy(&pixel, in + static_cast<std::ptrdiff_t>(y) * in_stride + x * 4, 4);
                const float a = static_cast<float>(pixel >> 24) / 255;
                float coverage = a * 255;
                if (style.luminosity) {
                    // The group over its backdrop: premultiplied colour plus the backdrop showing through.
                    const float r = static_cast<float>(pixel >> 16 & 0xFF) + back[0] * (1 - a);
                    const float g = static_cast<float>(pixel >> 8 & 0xFF) + back[1] * (1 - a);
                    const float b = static_cast<float>(pixel & 0xFF) + back[2] * (1 - a);
                    coverage = 0.3f * r + 0.59f * g + 0.11f * b;
                }
                coverage = std::clamp(coverage, 0.0f, 255.0f);
                if (style.transfer.size() == 256) coverage = std::clamp(style.transfer[static_cast<std::size_t>(coverage + 0.5f)], 0.0f, 1.0f) * 255;
                out[static_cast<std::ptrdiff_t>(y) * out_stride + x] = static_cast<unsigned char>(coverage + 0.5f);
            }
        cairo_surface_mark_dirty(mask);
    }
    cairo_surface_destroy(drawn);
    return std::make_shared<CairoSoftMask>(mask);
}

void CairoDevice::set_soft_mask(std::shared_ptr<const SoftMask> mask) { mask_ = std::move(mask); }

std::optional<Matrix> CairoDevice::begin_tile(const Matrix& pattern_to_page, const Rect& cell, bool repeat) {
    const Matrix to_device = space_.full_page(pattern_to_page);
    if (!usable() || !usable_matrix(to_device)) return std::nullopt;
    const double x_step = cell.x1 - cell.x0, y_step = cell.y1 - cell.y0;
    // The cell is drawn at the device's resolution, a whole number of pixels each way, so that
    // every repeat lines up with the next.
    const double width = std::max(1.0, std::round(x_step * std::hypot(to_device.a, to_device.b)));
    const double height = std::max(1.0, std::round(y_step * std::hypot(to_device.c, to_device.d)));
    if (!(width <= kMaxTileSide && height <= kMaxTileSide)) return std::nullopt;
    const Matrix to_cell{width / x_step, 0, 0, height / y_step, -cell.x0 * width / x_step, -cell.y0 * height / y_step};
    const auto from_cell = invert(to_cell);
    if (!from_cell) return std::nullopt;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
    outer_contexts_.push_back({cairo_, saved_, saved_masks_.size(), groups_.size()});
    cairo_ = cairo_create(surface);
    cairo_surface_destroy(surface);  // the context holds it
    cairo_set_antialias(cairo_, quick_ ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_DEFAULT);
    tiles_.push_back({space_, concat(*from_cell, to_device), repeat});
    space_ = DeviceSpace{};
    saved_masks_.push_back(mask_);
    mask_ = nullptr;
    return to_cell;
}

std::shared_ptr<const Tile> CairoDevice::end_tile() {
    if (tiles_.empty() || outer_contexts_.empty()) return nullptr;
    const OpenTile tile = tiles_.back();
    tiles_.pop_back();
    cairo_surface_t* drawn = cairo_surface_reference(cairo_get_target(cairo_));
    mask_ = std::move(saved_masks_.at(outer_contexts_.back().masks));
    leave_inner_context();
    space_ = tile.outer_space;
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(drawn);
    cairo_surface_destroy(drawn);
    const auto inverse = sampling_matrix(tile.cell_to_page_pixels, tile.outer_space);
    if (!inverse) {
        cairo_pattern_destroy(pattern);
        return nullptr;
    }
    const cairo_matrix_t matrix{inverse->a, inverse->b, inverse->c, inverse->d, inverse->e, inverse->f};
    cairo_pattern_set_matrix(pattern, &matrix);
    cairo_pattern_set_extend(pattern, tile.repeat ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_NONE);
    // Cells upright on the device repeat pixel for pixel; turned ones are resampled smoothly.
    const bool upright = std::fabs(tile.cell_to_page_pixels.b) < 1e-9 && std::fabs(tile.cell_to_page_pixels.c) < 1e-9;
    cairo_pattern_set_filter(pattern, upright || quick_ ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
    return std::make_shared<CairoTile>(pattern);
}

}  // namespace weft
