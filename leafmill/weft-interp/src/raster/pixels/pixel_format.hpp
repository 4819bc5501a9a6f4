#pragma once
// Between Cairo's pixel format (32-bit native words of premultiplied A, R, G, B) and the page
// buffer's straight R, G, B, A bytes.
#include <cstdint>
#include <span>

namespace weft {

// Rewrites every whole pixel of `pixels` in place; uncovered pixels (alpha 0) become all zero.
void native_premultiplied_to_rgba(std::span<std::uint8_t> pixels);
// The same from `native` into `rgba`, as many whole pixels as both hold.
void native_premultiplied_to_rgba(std::span<const std::uint8_t> native, std::span<std::uint8_t> rgba);
// One premultiplied native pixel of a straight colour, each channel 0..255.
std::uint32_t native_premultiplied_pixel(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

}  // namespace weft
