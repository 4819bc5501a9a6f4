#include "weft-stream-codecs/jbig2_bitmap.hpp"

#include <algorithm>
#include <cstring>

namespace weft::jbig2 {

std::uint64_t bitmap_bytes(std::uint64_t width, std::uint64_t height) {
    const std::uint64_t stride = (width + 7) / 8;
    if (height != 0 && stride > UINT64_MAX / height) return UINT64_MAX;
    return stride * height;
}

void check_pixels(std::uint64_t width, std::uint64_t height) {
    if (height != 0 && width > kMaxBitmapPixels / height)
        throw DecodeError{DecodeError::Kind::Limit, "a bitmap exceeds the pixel ceiling"};
}

Bitmap make_bitmap(Context& context, std::uint64_t width, std::uint64_t height, int value) {
    if (width > UINT32_MAX || height > UINT32_MAX) fail("bitmap size out of range");
    check_pixels(width, height);
    // Rows of width 0 take no memory, yet every loop over rows still passes them: each counts as a byte.
    context.check_size(bitmap_bytes(std::max<std::uint64_t>(width, 1), height));
    Bitmap bitmap;
    bitmap.width = static_cast<std::uint32_t>(width);
    bitmap.height = static_cast<std::uint32_t>(height);
    bitmap.stride = static_cast<std::size_t>((width + 7) / 8);
    bitmap.bits.assign(bitmap.stride * bitmap.height, value ? 0xFF : 0x00);
    return bitmap;
}

namespace {

// Up to eight bytes from `at`, the first in the highest bits of the word.
std::uint64_t load_word(const std::uint8_t* at, std::size_t count) {
    std::uint64_t word = 0;
    if (count == 8) {
        std::memcpy(&word, at, 8);
        return __builtin_bswap64(word);
    }
    for (std::size_t i = 0; i < count; ++i) word |= std::uint64_t{at[i]} << (56 - 8 * i);
    return word;
}

void store_word(std::uint8_t* at, std::size_t count, std::uint64_t word) {
    if (count == 8) {
        word = __builtin_bswap64(word);
        std::memcpy(at, &word, 8);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) at[i] = static_cast<std::uint8_t>(word >> (56 - 8 * i));
}

// The 64 pixels of a row from pixel `at` on (which may lie left of the row), the first in the
// highest bit; pixels outside the row's bytes read as 0.
std::uint64_t pixels_from(const std::uint8_t* row, std::size_t stride, std::int64_t at) {
    const std::int64_t first = at >> 3;  // rounds down, also left of the row
    const int shift = static_cast<int>(at & 7);
    const auto byte = [&](std::int64_t i) { return i >= 0 && static_cast<std::size_t>(i) < stride ? std::uint64_t{row[i]} : 0; };
    std::uint64_t word;
    if (first >= 0 && static_cast<std::size_t>(first) + 8 <= stride) {
        word = load_word(row + first, 8);
    } else {
        word = 0;
        for (int i = 0; i < 8; ++i) word |= byte(first + i) << (56 - 8 * i);
    }
    return shift == 0 ? word : word << shift | byte(first + 8) >> (8 - shift);
}

std::uint64_t combine(std::uint64_t old, std::uint64_t value, ComposeOp op) {
    switch (op) {
        case ComposeOp::Or: return old | value;
        case ComposeOp::And: return old & value;
        case ComposeOp::Xor: return old ^ value;
        case ComposeOp::Xnor: return ~(old ^ value);
        case ComposeOp::Replace: return value;
    }
    return value;
}

// The bits of the pixels from `from` to `to` (0 to 64) of a word, the first pixel highest.
std::uint64_t span_mask(std::int64_t from, std::int64_t to) {
    const std::uint64_t below_to = to >= 64 ? ~std::uint64_t{0} : ~(~std::uint64_t{0} >> to);
    return from <= 0 ? below_to : below_to & (~std::uint64_t{0} >> from);
}

}  // namespace

// Word by word: 64 target pixels at a time, from a byte boundary, with the source's pixels shifted
// into place and the word's pixels outside the overlap kept.
void compose(Bitmap& target, const Bitmap& source, std::int64_t x, std::int64_t y, ComposeOp op) {
    const std::int64_t x0 = std::max<std::int64_t>(0, x);
    const std::int64_t y0 = std::max<std::int64_t>(0, y);
    const std::int64_t x1 = std::min<std::int64_t>(target.width, x + source.width);
    const std::int64_t y1 = std::min<std::int64_t>(target.height, y + source.height);
    if (x0 >= x1) return;
    for (std::int64_t ty = y0; ty < y1; ++ty) {
        std::uint8_t* to = target.row(static_cast<std::uint32_t>(ty));
        const std::uint8_t* from = source.row(static_cast<std::uint32_t>(ty - y));
        for (std::int64_t tx = x0 & ~std::int64_t{7}; tx < x1; tx += 64) {
            const auto at = static_cast<std::size_t>(tx / 8);
            const std::size_t count = std::min<std::size_t>(8, target.stride - at);
            const std::uint64_t old = load_word(to + at, count);
            const std::uint64_t mask = span_mask(x0 - tx, x1 - tx);
            const std::uint64_t value = combine(old, pixels_from(from, source.stride, tx - x), op);
            store_word(to + at, count, (old & ~mask) | (value & mask));
        }
    }
}

Bitmap sub_bitmap(Context& context, const Bitmap& source, std::int64_t x, std::int64_t y, std::uint32_t width,
                  std::uint32_t height) {
    Bitmap part = make_bitmap(context, width, height);
    compose(part, source, -x, -y, ComposeOp::Replace);
    return part;
}

void grow_height(Context& context, Bitmap& page, std::uint32_t height, int value) {
    if (height <= page.height) return;
    check_pixels(page.width, height);
    const std::uint64_t added = bitmap_bytes(page.width, height) - page.bits.size();
    context.keep(added);
    page.bits.resize(page.stride * height, value ? 0xFF : 0x00);
    page.height = height;
}

}  // namespace weft::jbig2
