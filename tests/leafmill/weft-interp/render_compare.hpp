#pragma once
// Comparing two renders of a page that anti-alias differently: the share of pixels of one image
// that differ by more than 64 levels in their largest RGB channel from every pixel of the 3 x 3
// neighbourhood at the same place in the other, taken both ways (the larger share counts).
#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace weft::test {

struct RgbImage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // three bytes per pixel, rows from the top

    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return rgb.data() + (std::size_t{y} * width + x) * 3; }
};

// Straight RGBA bytes over white (what a viewer shows).
inline RgbImage image_from_rgba(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
    RgbImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
        const std::uint32_t a = rgba[i * 4 + 3];
        for (int c = 0; c < 3; ++c) image.rgb[i * 3 + c] = static_cast<std::uint8_t>((rgba[i * 4 + c] * a + 255 * (255 - a) + 127) / 255);
    }
    return image;
}

// A PNG file, over white; nothing when it cannot be read.
inline std::optional<RgbImage> read_png(const std::string& path) {
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    std::optional<RgbImage> out;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(surface);
        const auto width = static_cast<std::uint32_t>(cairo_image_surface_get_width(surface));
        const auto height = static_cast<std::uint32_t>(cairo_image_surface_get_height(surface));
        const int stride = cairo_image_surface_get_stride(surface);
        const auto format = cairo_image_surface_get_format(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        RgbImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                std::uint32_t word = 0;
                std::memcpy(&word, data + std::size_t(y) * static_cast<std::size_t>(stride) + std::size_t{x} * 4, 4);
                const std::uint32_t a = format == CAIRO_FORMAT_ARGB32 ? word >> 24 : 255;
                std::uint8_t* p = image.rgb.data() + (std::size_t{y} * width + x) * 3;
                // Premultiplied over white: channel + (255 - alpha).
                p[0] = static_cast<std::uint8_t>((word >> 16 & 0xFF) + 255 - a);
                p[1] = static_cast<std::uint8_t>((word >> 8 & 0xFF) + 255 - a);
                p[2] = static_cast<std::uint8_t>((word & 0xFF) + 255 - a);
            }
        out = std::move(image);
    }
    cairo_surface_destroy(surface);
    return out;
}

inline int channel_distance(const std::uint8_t* a, const std::uint8_t* b) {
    return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

// The share of pixels of `a` (over the common area) with no close pixel near them in `b`.
inline double one_way_difference(const RgbImage& a, const RgbImage& b, std::uint32_t width, std::uint32_t height) {
    std::size_t differing = 0;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            bool close = false;
            for (int dy = -1; dy <= 1 && !close; ++dy)
                for (int dx = -1; dx <= 1 && !close; ++dx) {
                    const int nx = static_cast<int>(x) + dx, ny = static_cast<int>(y) + dy;
                    if (nx < 0 || ny < 0 || nx >= static_cast<int>(width) || ny >= static_cast<int>(height)) continue;
                    close = channel_distance(a.at(x, y), b.at(static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(ny))) <= 64;
                }
            differing += !close;
        }
    return width && height ? static_cast<double>(differing) / (static_cast<double>(width) * height) : 0;
}

// The difference of two images whose sizes are at most one pixel apart (their common area);
// nothing when the sizes differ more.
inline std::optional<double> render_difference(const RgbImage& a, const RgbImage& b) {
    const auto apart = [](std::uint32_t p, std::uint32_t q) { return p > q ? p - q : q - p; };
    if (apart(a.width, b.width) > 1 || apart(a.height, b.height) > 1) return std::nullopt;
    const std::uint32_t width = std::min(a.width, b.width), height = std::min(a.height, b.height);
    return std::max(one_way_difference(a, b, width, height), one_way_difference(b, a, width, height));
}

// The smaller difference from any of the references.
inline std::optional<double> best_difference(const RgbImage& ours, const std::vector<RgbImage>& references) {
    std::optional<double> best;
    for (const auto& reference : references)
        if (const auto d = render_difference(ours, reference)) best = std::min(best.value_or(1.0), *d);
    return best;
}

}  // namespace weft::test
