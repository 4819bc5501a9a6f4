#include "weft-stream-codecs/jbig2_bitmap.hpp"

#include <algorithm>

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

int combine(int old, int value, ComposeOp op) {
    switch (op) {
        case ComposeOp::Or: return old | value;
        case ComposeOp::And: return old & value;
        case ComposeOp::Xor: return old ^ value;
        case ComposeOp::Xnor: return 1 - (old ^ value);
        case ComposeOp::Replace: return value;
    }
    return value;
}

}  // namespace

void compose(Bitmap& target, const Bitmap& source, std::int64_t x, std::int64_t y, ComposeOp op) {
    const std::int64_t x0 = std::max<std::int64_t>(0, x);
    const std::int64_t y0 = std::max<std::int64_t>(0, y);
    const std::int64_t x1 = std::min<std::int64_t>(target.width, x + source.width);
    const std::int64_t y1 = std::min<std::int64_t>(target.height, y + source.height);
    for (std::int64_t ty = y0; ty < y1; ++ty) {
        const std::int64_t sy = ty - y;
        // OR of a byte-aligned span is the common case of text and page composition.
        if (op == ComposeOp::Or && ((x0 - x) & 7) == 0 && (x0 & 7) == 0) {
            std::int64_t tx = x0;
            for (; tx + 8 <= x1; tx += 8)
                target.row(static_cast<std::uint32_t>(ty))[tx >> 3] |=
                    source.row(static_cast<std::uint32_t>(sy))[(tx - x) >> 3];
            for (; tx < x1; ++tx)
                if (source.pixel(tx - x, sy)) target.set(static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty), 1);
            continue;
        }
        for (std::int64_t tx = x0; tx < x1; ++tx) {
            const int value = combine(target.pixel(tx, ty), source.pixel(tx - x, sy), op);
            target.set(static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty), value);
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
