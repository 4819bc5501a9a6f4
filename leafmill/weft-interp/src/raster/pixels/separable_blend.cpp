#include "raster/pixels/separable_blend.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace weft {
namespace {

std::uint32_t channel(std::uint32_t pixel, int shift) { return pixel >> shift & 0xFF; }

// x·a/255 rounded, as an 8-bit product.
std::uint32_t times(std::uint32_t x, std::uint32_t a) {
    const std::uint32_t t = x * a + 0x80;
    return (t + (t >> 8)) >> 8;
}

// x/255 rounded, for sums of products of 8-bit values.
std::uint32_t over_255(std::uint32_t x) { return (x + 0x80 + ((x + 0x80) >> 8)) >> 8; }

std::uint32_t multiply(std::uint32_t s, std::uint32_t d) {
    // Each product rounded on its own, each sum saturated.
    const std::uint32_t sa = s >> 24, da = d >> 24;
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t sc = channel(s, shift), dc = channel(d, shift);
        const std::uint32_t uncovered = std::min(times(sc, 255 - da) + times(dc, 255 - sa), 255u);
        out |= std::min(uncovered + times(dc, sc), 255u) << shift;
    }
    return out;
}

std::uint32_t screen(std::uint32_t s, std::uint32_t d) {
    // Sums of products kept whole and rounded once.
    const auto sa = static_cast<std::int32_t>(s >> 24), da = static_cast<std::int32_t>(d >> 24);
    const auto clamped = [](std::int32_t x) { return over_255(static_cast<std::uint32_t>(std::clamp(x, 0, 255 * 255))); };
    std::uint32_t out = clamped(da * 0xFF + sa * 0xFF - sa * da) << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const auto sc = static_cast<std::int32_t>(channel(s, shift)), dc = static_cast<std::int32_t>(channel(d, shift));
        out |= clamped((0xFF - sa) * dc + (0xFF - da) * sc + sc * da + dc * sa - sc * dc) << shift;
    }
    return out;
}

// The source pixel through a mask value.
std::uint32_t masked(std::uint32_t s, std::uint32_t m) {
    if (m == 0) return 0;
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) out |= times(channel(s, shift), m) << shift;
    return out;
}

struct Image {
    unsigned char* data;
    int stride, width, height;
    int x, y;  // user space (device pixels) of its pixel (0, 0)
};

bool image_of(cairo_surface_t* surface, cairo_format_t format, Image& out) {
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_image_surface_get_format(surface) != format)
        return false;
    double dx = 0, dy = 0;
    cairo_surface_get_device_offset(surface, &dx, &dy);
    if (dx != std::floor(dx) || dy != std::floor(dy)) return false;
    cairo_surface_flush(surface);
    out = {cairo_image_surface_get_data(surface), cairo_image_surface_get_stride(surface), cairo_image_surface_get_width(surface),
           cairo_image_surface_get_height(surface), -static_cast<int>(dx), -static_cast<int>(dy)};
    return out.data != nullptr;
}

bool identity(const cairo_matrix_t& m) { return m.xx == 1 && m.yx == 0 && m.xy == 0 && m.yy == 1 && m.x0 == 0 && m.y0 == 0; }

bool whole(double v) { return v == std::floor(v) && std::abs(v) < 1 << 24; }

struct Box {
    int x0, y0, x1, y1;
};

Box meet(const Box& a, const Image& image) {
    return {std::max(a.x0, image.x), std::max(a.y0, image.y), std::min(a.x1, image.x + image.width), std::min(a.y1, image.y + image.height)};
}

template <typename T>
T* pixel_at(const Image& image, int x, int y) {
    return reinterpret_cast<T*>(image.data + static_cast<std::ptrdiff_t>(y - image.y) * image.stride) + (x - image.x);
}

// What is composited where: the target, the source placed in user space, the mask or the alpha.
struct Blending {
    Image target, drawn, coverage;
    bool masked;
    std::uint32_t alpha;  // 0-255, where there is no mask
    BlendMode blend;
};

// The blend over the pixels of `box` that the source covers; with `clip`, only over those it
// covers whole.
void blend_box(const Blending& b, Box box, const Image* clip) {
    box = meet(meet(box, b.target), b.drawn);
    if (b.masked) box = meet(box, b.coverage);
    if (clip) box = meet(box, *clip);
    for (int row = box.y0; row < box.y1; ++row) {
        auto* out = pixel_at<std::uint32_t>(b.target, box.x0, row);
        const auto* in = pixel_at<const std::uint32_t>(b.drawn, box.x0, row);
        const auto* through = b.masked ? pixel_at<const std::uint8_t>(b.coverage, box.x0, row) : nullptr;
        const auto* inside = clip ? pixel_at<const std::uint8_t>(*clip, box.x0, row) : nullptr;
        for (int k = 0; k < box.x1 - box.x0; ++k) {
            if (inside && inside[k] != 0xFF) continue;
            // Nothing to composite leaves the destination as it was.
            const std::uint32_t m = through ? through[k] : b.alpha;
            const std::uint32_t s = m == 0xFF ? in[k] : masked(in[k], m);
            if (s != 0) out[k] = blend_pixel(b.blend, s, out[k]);
        }
    }
}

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

// Whether the clip's coverage is that of one upright rectangle: whole over a box, partial at most
// on the ring of pixels around it, nothing beyond. Cairo composites through other shapes in ways
// that a further clip may change.
bool rectangle_coverage(const Image& clip) {
    Box whole{clip.x + clip.width, clip.y + clip.height, clip.x, clip.y};
    for (int row = 0; row < clip.height; ++row) {
        const auto* cover = pixel_at<const std::uint8_t>(clip, clip.x, clip.y + row);
        for (int k = 0; k < clip.width; ++k)
            if (cover[k] == 0xFF) whole = {std::min(whole.x0, clip.x + k), std::min(whole.y0, clip.y + row), std::max(whole.x1, clip.x + k + 1),
                                           std::max(whole.y1, clip.y + row + 1)};
    }
    for (int row = 0; row < clip.height; ++row) {
        const auto* cover = pixel_at<const std::uint8_t>(clip, clip.x, clip.y + row);
        const int y = clip.y + row;
        for (int k = 0; k < clip.width; ++k) {
            const int x = clip.x + k;
            const bool inside = x >= whole.x0 && x < whole.x1 && y >= whole.y0 && y < whole.y1;
            const bool ring = x >= whole.x0 - 1 && x <= whole.x1 && y >= whole.y0 - 1 && y <= whole.y1;
            if ((inside && cover[k] != 0xFF) || (!ring && cover[k] != 0)) return false;
        }
    }
    return true;
}

// Where the clip covers pixels in part, Cairo composites as it would have, clipped further to
// those whole pixels, which leaves each one's coverage as it was.
void composite_partly_covered(cairo_t* cairo, const Image& clip, cairo_pattern_t* source, cairo_surface_t* mask, double alpha, BlendMode blend) {
    cairo_save(cairo);
    bool any = false;
    for (int row = 0; row < clip.height; ++row) {
        const auto* cover = pixel_at<const std::uint8_t>(clip, clip.x, clip.y + row);
        for (int k = 0; k < clip.width;) {
            if (cover[k] == 0 || cover[k] == 0xFF) {
                ++k;
                continue;
            }
            const int start = k;
            while (k < clip.width && cover[k] != 0 && cover[k] != 0xFF) ++k;
            cairo_rectangle(cairo, clip.x + start, clip.y + row, k - start, 1);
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

std::uint32_t blend_pixel(BlendMode blend, std::uint32_t source, std::uint32_t destination) {
    return blend == BlendMode::Multiply ? multiply(source, destination) : screen(source, destination);
}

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
    Image target{}, drawn{}, coverage{};
    if (!image_of(cairo_get_group_target(cairo), CAIRO_FORMAT_ARGB32, target) || !image_of(source_surface, CAIRO_FORMAT_ARGB32, drawn) ||
        (mask && !image_of(mask, CAIRO_FORMAT_A8, coverage)))
        return false;
    // The pattern maps user space to the surface's space.
    drawn.x -= static_cast<int>(placed.x0);
    drawn.y -= static_cast<int>(placed.y0);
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
    Image clip{};
    if (cairo_pattern_get_surface(covered, &covered_surface) != CAIRO_STATUS_SUCCESS || !identity(covered_placed) ||
        !image_of(covered_surface, CAIRO_FORMAT_A8, clip) || !rectangle_coverage(clip)) {
        cairo_pattern_destroy(covered);
        return false;
    }
    blend_box(b, {clip.x, clip.y, clip.x + clip.width, clip.y + clip.height}, &clip);
    cairo_surface_mark_dirty(cairo_get_group_target(cairo));
    composite_partly_covered(cairo, clip, source, mask, alpha, blend);
    cairo_pattern_destroy(covered);
    return true;
}

}  // namespace weft
