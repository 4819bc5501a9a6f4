// The Cairo device's paint sources: shadings (axial, radial, mesh) and tiling pattern cells.
#include "raster/cairo_device_internal.hpp"

#include "interp_limits.hpp"
#include "raster/gradient_stops.hpp"
#include "raster/pixels/mesh_raster.hpp"
#include "raster/pixels/pixel_format.hpp"
#include "raster/surface_rows.hpp"

#include <algorithm>
#include <cmath>

namespace weft {
namespace {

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
    for (const std::size_t i : stops_needed(gradient.colors)) {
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
    std::vector<MeshPatch> placed;
    placed.reserve(gradient.patches.size());
    Rect extent{x1, y1, x0, y0};  // grows from empty to the patches' bounds
    for (const auto& patch : gradient.patches) {
        MeshPatch& drawn = placed.emplace_back(patch);
        for (auto& p : drawn.points) p = apply(to_device, p);
        const Rect bounds = patch_bounds(drawn.points);
        if (!(std::fabs(bounds.x0) < kMaxDeviceCoordinate && std::fabs(bounds.x1) < kMaxDeviceCoordinate &&
              std::fabs(bounds.y0) < kMaxDeviceCoordinate && std::fabs(bounds.y1) < kMaxDeviceCoordinate)) {
            placed.pop_back();  // NaN too
            continue;
        }
        extent = {std::min(extent.x0, bounds.x0), std::min(extent.y0, bounds.y0), std::max(extent.x1, bounds.x1), std::max(extent.y1, bounds.y1)};
    }
    // The patches drawn into an image of as much of them as the clip shows.
    const int left = static_cast<int>(std::floor(std::max(extent.x0, x0))), top = static_cast<int>(std::floor(std::max(extent.y0, y0)));
    const int right = static_cast<int>(std::ceil(std::min(extent.x1, x1))), bottom = static_cast<int>(std::ceil(std::min(extent.y1, y1)));
    if (right <= left || bottom <= top) return nullptr;
    cairo_surface_t* canvas = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, right - left, bottom - top);
    if (cairo_surface_status(canvas) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(canvas);
        return nullptr;
    }
    cairo_surface_flush(canvas);
    const PixelRows pixels = surface_rows(canvas);
    for (MeshPatch& patch : placed) {
        for (auto& p : patch.points) p = {p.x - left, p.y - top};
        paint_mesh_patch(pixels, patch.points, patch.colors, alpha);
    }
    cairo_surface_mark_dirty(canvas);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(canvas);
    cairo_surface_destroy(canvas);
    cairo_matrix_t matrix;
    cairo_matrix_init_translate(&matrix, -left, -top);
    cairo_pattern_set_matrix(pattern, &matrix);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
    return pattern;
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

std::optional<Matrix> CairoDevice::begin_tile(const Matrix& pattern_to_page, const Rect& cell, bool repeat) {
    const Matrix to_device = space_.full_page(pattern_to_page);
    if (!usable() || !usable_matrix(to_device)) return std::nullopt;
    const double x_step = cell.x1 - cell.x0, y_step = cell.y1 - cell.y0;
    // The cell is drawn at the device's resolution, a whole number of pixels each way, so that
    // every repeat lines up with the next.
    const double width = std::max(1.0, std::round(x_step * std::hypot(to_device.a, to_device.b)));
    const double height = std::max(1.0, std::round(y_step * std::hypot(to_device.c, to_device.d)));
    if (!(width <= kMaxPatternCellSide && height <= kMaxPatternCellSide)) return std::nullopt;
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
