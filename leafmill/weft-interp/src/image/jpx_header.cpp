/*
 * Reads sizes and the presence of a palette straight from the bytes of JPEG 2000 data, decoding no
 * samples. Both questions go through one walk over JP2 boxes, which yields views into the caller's
 * data rather than copies; the size fields are then read at fixed offsets from the codestream's
 * start.
 */
#include "image/jpx_header.hpp"

#include <algorithm>

namespace weft {
namespace {

// Does no bounds check: callers make sure that `at + bytes` lies within the data.
std::uint64_t jpx_big_endian(ByteSpan data, std::size_t at, std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) value = value << 8 | data[at + i];
    return value;
}

constexpr std::uint64_t kCodestreamBox = 0x6A703263;  // "jp2c"
constexpr std::uint64_t kHeaderBox = 0x6A703268;      // "jp2h"
constexpr std::uint64_t kPaletteBox = 0x70636C72;     // "pclr"

// The contents of the first of the boxes in `data` of type `wanted`; empty when there is none.
ByteSpan jp2_box(ByteSpan data, std::uint64_t wanted) {
    std::size_t at = 0;
    while (data.size() - at >= 8) {
        // A length counts its own header. 1 means that a 64-bit length follows the type, 0 that
        // the box runs to the end.
        std::uint64_t length = jpx_big_endian(data, at, 4);
        const std::uint64_t type = jpx_big_endian(data, at + 4, 4);
        std::size_t header = 8;
        if (length == 1) {
            if (data.size() - at < 16) return {};
            length = jpx_big_endian(data, at + 8, 8);
            header = 16;
        } else if (length == 0) {
            length = data.size() - at;
        }
        // A length below the header's would stall the walk or wrap the subtraction below; one past
        // the end would push `at` beyond the data.
        if (length < header || length > data.size() - at) return {};
        if (type == wanted)
            return data.subspan(at + header, static_cast<std::size_t>(length) - header);
        at += static_cast<std::size_t>(length);
    }
    return {};
}

}  // namespace

std::optional<JpxDeclaredSize> read_jpx_declared_size(ByteSpan data) {
    const bool bare = data.size() >= 2 && data[0] == 0xFF && data[1] == 0x4F;
    const ByteSpan codestream = bare ? data : jp2_box(data, kCodestreamBox);
    // SOC, then SIZ with its length, capabilities, eight 32-bit sizes and the component count.
    constexpr std::size_t kSizFixedEnd = 2 + 2 + 2 + 2 + 8 * 4 + 2;
    if (codestream.size() < kSizFixedEnd || jpx_big_endian(codestream, 0, 2) != 0xFF4F || jpx_big_endian(codestream, 2, 2) != 0xFF51)
        return std::nullopt;
    // The sizes start at byte 8, after four 2-byte fields.
    const auto size_at = [&](std::size_t index) { return jpx_big_endian(codestream, 8 + 4 * index, 4); };
    const std::uint64_t x1 = size_at(0), y1 = size_at(1), x0 = size_at(2), y0 = size_at(3);
    const std::uint64_t tile_w = size_at(4), tile_h = size_at(5), tile_x0 = size_at(6), tile_y0 = size_at(7);
    // Keeps the subtractions below from wrapping and the tile divisions from dividing by zero.
    if (x1 <= x0 || y1 <= y0 || tile_w == 0 || tile_h == 0 || tile_x0 > x0 || tile_y0 > y0) return std::nullopt;
    JpxDeclaredSize size;
    size.width = x1 - x0;
    size.height = y1 - y0;
    size.components = jpx_big_endian(codestream, kSizFixedEnd - 2, 2);
    // Each count capped so the product cannot wrap; the decoder refuses far fewer tiles anyway.
    constexpr std::uint64_t kMaxTileCount = std::uint64_t{1} << 31;
    // Tiles count from their own origin, rounded up: 1000 columns from 0 in tiles of 256 make 1255
    // / 256 = 4. At the cap, the product is 2^62.
    const std::uint64_t columns = std::min((x1 - tile_x0 + tile_w - 1) / tile_w, kMaxTileCount);
    const std::uint64_t rows = std::min((y1 - tile_y0 + tile_h - 1) / tile_h, kMaxTileCount);
    size.tiles = columns * rows;
    if (size.components == 0) return std::nullopt;
    return size;
}

// Without a header box the inner search gives an empty span, in which the outer one finds nothing.
bool jp2_has_palette(ByteSpan data) { return !jp2_box(jp2_box(data, kHeaderBox), kPaletteBox).empty(); }

}  // namespace weft
