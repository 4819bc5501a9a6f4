/*
 * Composites a surface pattern onto the current Cairo group target in Multiply or Screen mode by
 * reading and writing the pixel words itself. blend_directly first checks that source, mask,
 * target and clip all line up on whole pixels, and returns false before it changes any pixel when
 * they do not, so a caller can still draw another way. It then walks each clip rectangle, cut down
 * to the area the surfaces share, scales the source by the mask or the constant alpha, and blends
 * with 8-bit integer arithmetic on premultiplied channels.
 */
#include "raster/separable_blend.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace weft {
namespace {

std::uint32_t channel(std::uint32_t pixel, int shift) { return pixel >> shift & 0xFF; }

// x·a/255 rounded, as an 8-bit product.
std::uint32_t times(std::uint32_t x, std::uint32_t a) {
    // Adding t/256 to t before the shift stands in for the division by 255. For 255 · 255, t is
    // 65153, plus 254 is 65407, and the shift gives 255; a plain shift would give 254.
    const std::uint32_t t = x * a + 0x80;
    return (t + (t >> 8)) >> 8;
}

// x/255 rounded, for sums of products of 8-bit values.
std::uint32_t over_255(std::uint32_t x) { return (x + 0x80 + ((x + 0x80) >> 8)) >> 8; }

// Alpha takes the same path as the colours, where the formula becomes the usual union: two alphas
// of 128 give 64 + 64 uncovered and 64 for the product, so 192. Saturation matters because
// separately rounded products can add up past 255, and the excess would carry into the next
// channel's bits.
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

// The terms of a colour channel reduce to 255·(sc + dc) − sc·dc, the same form as the alpha line.
// With both values at 128 that is 65280 − 16384 = 48896, which over_255 turns into 192. Signed
// arithmetic is used because of the subtractions.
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

// Fills `out` only for a healthy image surface of the wanted format. A fractional device offset is
// refused, since its pixels would fall between the target's and need resampling.
bool image_of(cairo_surface_t* surface, cairo_format_t format, Image& out) {
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_image_surface_get_format(surface) != format)
        return false;
    double dx = 0, dy = 0;
    cairo_surface_get_device_offset(surface, &dx, &dy);
    if (dx != std::floor(dx) || dy != std::floor(dy)) return false;
    // Drawing that Cairo still holds back must reach memory before the pixels are read directly.
    cairo_surface_flush(surface);
    // Cairo adds the device offset to user coordinates, so the first pixel lies at its negative:
    // an offset of (-10, -20) puts pixel (0, 0) at (10, 20).
    out = {cairo_image_surface_get_data(surface), cairo_image_surface_get_stride(surface), cairo_image_surface_get_width(surface),
           cairo_image_surface_get_height(surface), -static_cast<int>(dx), -static_cast<int>(dy)};
    return out.data != nullptr;
}

bool identity(const cairo_matrix_t& m) { return m.xx == 1 && m.yx == 0 && m.xy == 0 && m.yy == 1 && m.x0 == 0 && m.y0 == 0; }

// The bound keeps later casts to int in range; NaN and infinities fail the test too.
bool whole(double v) { return v == std::floor(v) && std::abs(v) < 1 << 24; }

struct Box {
    int x0, y0, x1, y1;
};

// Areas that do not touch give an end at or before the start, and the loops over the box then run
// zero times.
Box meet(const Box& a, const Image& image) {
    return {std::max(a.x0, image.x), std::max(a.y0, image.y), std::min(a.x1, image.x + image.width), std::min(a.y1, image.y + image.height)};
}

template <typename T>
T* pixel_at(const Image& image, int x, int y) {
    // The row step is made on the byte pointer because the stride counts bytes; the column step
    // comes after the cast, in units of T.
    return reinterpret_cast<T*>(image.data + static_cast<std::ptrdiff_t>(y - image.y) * image.stride) + (x - image.x);
}

}  // namespace

std::uint32_t blend_pixel(BlendMode blend, std::uint32_t source, std::uint32_t destination) {
    return blend == BlendMode::Multiply ? multiply(source, destination) : screen(source, destination);
}

bool blend_directly(cairo_t* cairo, cairo_pattern_t* source, cairo_surface_t* mask, double alpha, BlendMode blend) {
    // Written as a negated range so that a NaN alpha is refused as well.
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
    // A pattern offset of 5 makes user row 0 read surface row 5, which puts surface row 0 at user
    // row -5, hence the minus.
    drawn.y -= static_cast<int>(placed.y0);
    // Cairo reports an error status in the list when the clip is not made of rectangles. The list
    // is owned here and is destroyed on either path. Its user-space coordinates serve as pixels
    // because the matrix is the identity.
    cairo_rectangle_list_t* clips = cairo_copy_clip_rectangle_list(cairo);
    bool pixel_clip = clips->status == CAIRO_STATUS_SUCCESS;
    for (int i = 0; pixel_clip && i < clips->num_rectangles; ++i) {
        const auto& r = clips->rectangles[i];
        pixel_clip = whole(r.x) && whole(r.y) && whole(r.width) && whole(r.height);
    }
    if (!pixel_clip) {
        cairo_rectangle_list_destroy(clips);
        return false;
    }
    // Cairo's solid mask for an alpha: the alpha in 16 bits, rounded, then its high byte.
    const auto constant = static_cast<std::uint32_t>(alpha * 65535 + 0.5) >> 8;
    for (int i = 0; i < clips->num_rectangles; ++i) {
        const auto& r = clips->rectangles[i];
        const int x = static_cast<int>(r.x), y = static_cast<int>(r.y);
        Box box = meet(meet({x, y, x + static_cast<int>(r.width), y + static_cast<int>(r.height)}, target), drawn);
        if (mask) box = meet(box, coverage);
        for (int row = box.y0; row < box.y1; ++row) {
            auto* out = pixel_at<std::uint32_t>(target, box.x0, row);
            const auto* in = pixel_at<const std::uint32_t>(drawn, box.x0, row);
            const auto* through = mask ? pixel_at<const std::uint8_t>(coverage, box.x0, row) : nullptr;
            for (int k = 0; k < box.x1 - box.x0; ++k) {
                // Nothing to composite leaves the destination as it was.
                const std::uint32_t m = through ? through[k] : constant;
                // An alpha of 0.5 gives 32768 and so a constant of 128; an alpha of 1 gives 255,
                // which takes the source pixel unscaled.
                const std::uint32_t s = m == 0xFF ? in[k] : masked(in[k], m);
                if (s != 0) out[k] = blend_pixel(blend, s, out[k]);
            }
        }
    }
    cairo_rectangle_list_destroy(clips);
    // Tells Cairo that the memory changed outside its own drawing, so that it does not go on using
    // older content.
    cairo_surface_mark_dirty(cairo_get_group_target(cairo));
    return true;
}

}  // namespace weft
