/*
 * Converts between premultiplied words and straight bytes by shifts on whole words; fully opaque
 * and fully clear pixels skip the division that other alphas need.
 */
#include "raster/pixels/pixel_format.hpp"

#include <cstring>

#include "raster/pixels/byte_lanes.hpp"

namespace weft {
namespace {

std::uint8_t unpremultiply(std::uint32_t channel, std::uint32_t alpha) {
    // Half of `alpha` is added so the division rounds to nearest: channel 64 at alpha 128 gives
    // 16384 / 128 = 128. `alpha` must not be 0, which the caller handles apart, and a channel
    // above its alpha is capped at 255.
    const std::uint32_t value = (channel * 255 + alpha / 2) / alpha;
    return static_cast<std::uint8_t>(value > 255 ? 255 : value);
}

}  // namespace

void native_premultiplied_to_rgba(std::span<std::uint8_t> pixels) { native_premultiplied_to_rgba(pixels, pixels); }

void native_premultiplied_to_rgba(std::span<const std::uint8_t> native, std::span<std::uint8_t> rgba) {
    for (std::size_t at = 0; at + 4 <= native.size() && at + 4 <= rgba.size(); at += 4) {
        std::uint32_t word = 0;
        // The pixel is copied out whole before any byte is written, so both spans may be the same
        // memory, as in the one-span overload.
        std::memcpy(&word, native.data() + at, 4);
        const std::uint32_t a = word >> 24, r = word >> 16 & 0xFF, g = word >> 8 & 0xFF, b = word & 0xFF;
        std::uint8_t* out = rgba.data() + at;
        if (a == 255) {
            out[0] = static_cast<std::uint8_t>(r), out[1] = static_cast<std::uint8_t>(g), out[2] = static_cast<std::uint8_t>(b), out[3] = 255;
        } else if (a == 0) {
            out[0] = out[1] = out[2] = out[3] = 0;
        } else {
            out[0] = unpremultiply(r, a), out[1] = unpremultiply(g, a), out[2] = unpremultiply(b, a), out[3] = static_cast<std::uint8_t>(a);
        }
    }
}

std::uint32_t native_premultiplied_pixel(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return std::uint32_t{a} << 24 | multiply_byte(r, a) << 16 | multiply_byte(g, a) << 8 | multiply_byte(b, a);
}

}  // namespace weft
