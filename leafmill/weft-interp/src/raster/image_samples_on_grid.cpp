#include "raster/image_samples_on_grid.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "raster/spare_surface.hpp"

namespace weft {
namespace {

// The sample index under a coordinate, padded to the image's edges.
std::uint32_t padded_sample(double coordinate, std::uint32_t samples) {
    if (!(coordinate >= 0)) return 0;
    const double index = std::floor(coordinate);
    return index >= samples ? samples - 1 : static_cast<std::uint32_t>(index);
}

}  // namespace

cairo_surface_t* image_samples_on_grid(const RasterImage& image, const Matrix& full_page_to_image, double offset_x, double offset_y,
                                       const PixelBox& area) {
    const int width = area.width(), height = area.height();
    if (width <= 0 || height <= 0 || long{width} * height > kMaxGridSampledPixels || image.width == 0 ||
        image.height == 0)
        return nullptr;
    // Every pixel is written below.
    cairo_surface_t* surface = spare_words_surface(CAIRO_FORMAT_ARGB32, width, height, false);
    if (!surface) return nullptr;
    unsigned char* data = cairo_image_surface_get_data(surface);
    const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
    // Pixel centres in full-page pixels: the same numbers, and so the same samples, for a page
    // and for every tile of it.
    const auto centre_x = [&](int column) { return area.left + column + 0.5 + offset_x; };
    const auto centre_y = [&](int row) { return area.top + row + 0.5 + offset_y; };
    const Matrix& m = full_page_to_image;
    if (m.b == 0 && m.c == 0) {
        // Upright: a sample column per pixel column and a sample row per pixel row, each worked
        // out once. The terms left out are zeros, which change no sum.
        std::vector<std::uint32_t> columns(static_cast<std::size_t>(width));
        for (int column = 0; column < width; ++column) columns[static_cast<std::size_t>(column)] = padded_sample(m.a * centre_x(column) + m.e, image.width);
        for (int row = 0; row < height; ++row) {
            const std::uint32_t* samples = image.pixels.data() + std::size_t{padded_sample(m.d * centre_y(row) + m.f, image.height)} * image.width;
            auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(row) * stride);
            for (int column = 0; column < width; ++column) out[column] = samples[columns[static_cast<std::size_t>(column)]];
        }
    } else {
        for (int row = 0; row < height; ++row) {
            const double y = centre_y(row);
            auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(row) * stride);
            for (int column = 0; column < width; ++column) {
                const Point at = apply(m, Point{centre_x(column), y});
                out[column] = image.pixels[std::size_t{padded_sample(at.y, image.height)} * image.width + padded_sample(at.x, image.width)];
            }
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

}  // namespace weft
