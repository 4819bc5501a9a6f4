/*
 * Walks both drawings row by row over one box and subtracts byte by byte, alpha like colour; the
 * comparison before each subtraction makes 10 less 30 give 0 where a byte would wrap to 236.
 */
#include "raster/pixels/pixel_difference.hpp"

#include <cstddef>
#include <cstdint>

namespace weft {

void subtract_pixels(const PixelRows& from, const PixelRows& less) {
    const PixelBox& box = from.box;
    const auto row_bytes = static_cast<std::size_t>(box.width()) * 4;
    for (int y = box.top; y < box.bottom; ++y) {
        auto* o = reinterpret_cast<std::uint8_t*>(from.at<std::uint32_t>(box.left, y));
        const auto* i = reinterpret_cast<const std::uint8_t*>(less.at<const std::uint32_t>(box.left, y));
        for (std::size_t k = 0; k < row_bytes; ++k) o[k] = o[k] > i[k] ? static_cast<std::uint8_t>(o[k] - i[k]) : 0;
    }
}

}  // namespace weft
