#pragma once
// A premultiplied image of uneven colours and alpha, so that every sample counts.
#include <cstdint>

#include "paint/raster_image.hpp"

namespace weft::test {

inline RasterImage uneven_image(std::uint32_t width, std::uint32_t height) {
    RasterImage image;
    image.width = width;
    image.height = height;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t a = 128 + (x * 7 + y * 3) % 128;
            const auto level = [a](std::uint32_t v) { return (v % 256) * a / 255; };
            image.pixels.push_back(a << 24 | level(x * 37 + y) << 16 | level(y * 53 + x * 3) << 8 | level(x * y + 11));
        }
    return image;
}

}  // namespace weft::test
