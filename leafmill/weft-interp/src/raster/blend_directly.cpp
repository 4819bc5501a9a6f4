#include "raster/blend_directly.hpp"

#include <cmath>

#include "raster/pixels/separable_blend.hpp"
#include "raster/surface_rows.hpp"

namespace weft {
namespace {

// The pixels of an image surface of `format` as they lie in user space (device pixels); false when
// it is none, or is placed at a fraction of a pixel.
bool image_of(cairo_surface_t* surface, cairo_format_t format, PixelRows& out) {
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_image_surface_get_format(surface) != format)
        return false;
    double dx = 0, dy = 0;
    cairo_surface_get_device_offset(surface, &dx, &dy);
    if (dx != std::floor(dx) || dy != std::floor(dy)) return false;
    cairo_surface_flush(surface);
    out = surface_rows(surface);
    out.box = moved(out.box, -static_cast<int>(dx), -static_cast<int>(dy));
    return out.data != nullptr;
}

bool identity(const cairo_matrix_t& m) { return m.xx == 1 && m.yx == 0 && m.xy == 0 && m.yy == 1 && m.x0 == 0 && m.y0 == 0; }

bool whole(double v) { return v == std::floor(v) && std::abs(v) < 1 << 24; }

// The clip's coverage of each pixel, as Cairo composites through it, in an A8 surface placed over
// the clip's extents; null if it cannot be made.
cairo_pattern_t* clip_coverage(cairo_t* cairo) {
    cairo_save(cairo);
    cairo_push_group_with_content(cairo, CAIRO_CONTENT_ALPHA);
    cairo_set_source_rgba(cairo, 0, 0, 0, 1);
    cairo_paint(cairo);
    cairo_pattern_t* out = cairo_pop_group(cairo);
    cairo_restore(cairo);
    return out;
}

// Where the clip covers pixels in part, Cairo composites as it would have, clipped further to
// those whole pixels, which leaves each one's coverage as it was.
void composite_partly_covered(cairo_t* cairo, const PixelRows& clip, cairo_pattern_t* source, cairo_surface_t* mask, double alpha, BlendMode blend) {
    cairo_save(cairo);
    bool any = false;
    const PixelBox& extent = clip.box;
    for (int y = extent.top; y < extent.bottom; ++y) {
        const auto* cover = clip.at<const std::uint8_t>(extent.left, y);
        for (int k = 0; k < extent.width();) {
            if (cover[k] == 0 || cover[k] == 0xFF) {
                ++k;
                continue;
            }
            const int start = k;
            while (k < extent.width() && cover[k] != 0 && cover[k] != 0xFF) ++k;
            cairo_rectangle(cairo, extent.left + start, y, k - start, 1);
            any = true;
        }
    }
    if (any) {
        cairo_clip(cairo);
        cairo_set_source(cairo, source);
        cairo_set_operator(cairo, blend == BlendMode::Multiply ? CAIRO_OPERATOR_MULTIPLY : CAIRO_OPERATOR_SCREEN);
        if (mask) cairo_mask_surface(cairo, mask, 0, 0);
        else cairo_paint_with_alpha(cairo, alpha);
    }
    cairo_restore(cairo);
}

}  // namespace

bool blend_directly(cairo_t* cairo, cairo_pattern_t* source, cairo_surface_t* mask, double alpha, BlendMode blend) {
    if ((blend != BlendMode::Multiply && blend != BlendMode::Screen) || !(alpha >= 0 && alpha <= 1) || cairo_status(cairo) != CAIRO_STATUS_SUCCESS ||
        cairo_pattern_get_type(source) != CAIRO_PATTERN_TYPE_SURFACE || cairo_pattern_get_extend(source) != CAIRO_EXTEND_NONE)
        return false;
    cairo_matrix_t user{};
    cairo_get_matrix(cairo, &user);
    cairo_matrix_t placed{};
    cairo_pattern_get_matrix(source, &placed);
    cairo_surface_t* source_surface = nullptr;
    if (!identity(user) || placed.xx != 1 || placed.yx != 0 || placed.xy != 0 || placed.yy != 1 || !whole(placed.x0) || !whole(placed.y0) ||
        cairo_pattern_get_surface(source, &source_surface) != CAIRO_STATUS_SUCCESS)
        return false;
    PixelRows target{}, drawn{}, coverage{};
    if (!image_of(cairo_get_group_target(cairo), CAIRO_FORMAT_ARGB32, target) || !image_of(source_surface, CAIRO_FORMAT_ARGB32, drawn) ||
        (mask && !image_of(mask, CAIRO_FORMAT_A8, coverage)))
        return false;
    // The pattern maps user space to the surface's space.
    drawn.box = moved(drawn.box, -static_cast<int>(placed.x0), -static_cast<int>(placed.y0));
    // Cairo's solid mask for an alpha: the alpha in 16 bits, rounded, then its high byte.
    const Blending b{target, drawn, coverage, mask != nullptr, static_cast<std::uint32_t>(alpha * 65535 + 0.5) >> 8, blend};
    cairo_rectangle_list_t* clips = cairo_copy_clip_rectangle_list(cairo);
    bool pixel_clip = clips->status == CAIRO_STATUS_SUCCESS;
    for (int i = 0; pixel_clip && i < clips->num_rectangles; ++i) {
        const auto& r = clips->rectangles[i];
        pixel_clip = whole(r.x) && whole(r.y) && whole(r.width) && whole(r.height);
    }
    if (pixel_clip) {
        for (int i = 0; i < clips->num_rectangles; ++i) {
            const auto& r = clips->rectangles[i];
            const int x = static_cast<int>(r.x), y = static_cast<int>(r.y);
            blend_box(b, {x, y, x + static_cast<int>(r.width), y + static_cast<int>(r.height)}, nullptr);
        }
        cairo_rectangle_list_destroy(clips);
        cairo_surface_mark_dirty(cairo_get_group_target(cairo));
        return true;
    }
    cairo_rectangle_list_destroy(clips);
    // A rectangle with edges within pixels (a page's edge at most scales): the pixels it covers
    // whole here, the others by Cairo.
    cairo_pattern_t* covered = clip_coverage(cairo);
    cairo_surface_t* covered_surface = nullptr;
    cairo_matrix_t covered_placed{};
    cairo_pattern_get_matrix(covered, &covered_placed);
    PixelRows clip{};
    if (cairo_pattern_get_surface(covered, &covered_surface) != CAIRO_STATUS_SUCCESS || !identity(covered_placed) ||
        !image_of(covered_surface, CAIRO_FORMAT_A8, clip) || !rectangle_coverage(clip)) {
        cairo_pattern_destroy(covered);
        return false;
    }
    blend_box(b, clip.box, &clip);
    cairo_surface_mark_dirty(cairo_get_group_target(cairo));
    composite_partly_covered(cairo, clip, source, mask, alpha, blend);
    cairo_pattern_destroy(covered);
    return true;
}

}  // namespace weft
