#pragma once
// A 1-bit bitmap as JBIG2 decodes it (1 = black), rows packed MSB first, and its composition.
#include <cstdint>
#include <vector>

#include "weft-stream-codecs/jbig2_context.hpp"

namespace weft::jbig2 {

enum class ComposeOp : std::uint8_t { Or = 0, And = 1, Xor = 2, Xnor = 3, Replace = 4 };

struct Bitmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;  // bytes per row
    std::vector<std::uint8_t> bits;

    // Pixels outside the bitmap read as 0, as the context templates expect.
    int pixel(std::int64_t x, std::int64_t y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0;
        return (bits[static_cast<std::size_t>(y) * stride + (static_cast<std::size_t>(x) >> 3)] >> (7 - (x & 7))) & 1;
    }
    void set(std::uint32_t x, std::uint32_t y, int value) {
        auto& byte = bits[static_cast<std::size_t>(y) * stride + (x >> 3)];
        const auto mask = static_cast<std::uint8_t>(0x80U >> (x & 7));
        byte = value ? static_cast<std::uint8_t>(byte | mask) : static_cast<std::uint8_t>(byte & ~mask);
    }
    std::uint8_t* row(std::uint32_t y) { return bits.data() + static_cast<std::size_t>(y) * stride; }
    const std::uint8_t* row(std::uint32_t y) const { return bits.data() + static_cast<std::size_t>(y) * stride; }
};

// The most pixels one page or region may have, whatever the decode limit: 600 dpi A0 is about 560
// million, and a bitmap's every pixel costs decoding time however few bytes code it.
inline constexpr std::uint64_t kMaxBitmapPixels = 1'000'000'000;

// Refuses a width x height bitmap past the pixel ceiling.
void check_pixels(std::uint64_t width, std::uint64_t height);

// The bytes a width x height bitmap needs.
std::uint64_t bitmap_bytes(std::uint64_t width, std::uint64_t height);

// A bitmap filled with `value`, after checking its size against the context's limit.
Bitmap make_bitmap(Context& context, std::uint64_t width, std::uint64_t height, int value = 0);

// Draws `source` onto `target` with its top-left corner at (x, y), clipped to `target`.
void compose(Bitmap& target, const Bitmap& source, std::int64_t x, std::int64_t y, ComposeOp op);

// The part of `source` at (x, y) of the given size; outside pixels are 0.
Bitmap sub_bitmap(Context& context, const Bitmap& source, std::int64_t x, std::int64_t y, std::uint32_t width,
                  std::uint32_t height);

// Grows `page` to `height` rows, new rows filled with `value`.
void grow_height(Context& context, Bitmap& page, std::uint32_t height, int value);

}  // namespace weft::jbig2
