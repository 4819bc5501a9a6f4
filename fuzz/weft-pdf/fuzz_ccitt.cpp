// Any bytes through the CCITT fax decoder: the first four bytes give /K, the flags and the
// width, the rest is the coded data. A small limit keeps every run cheap.
#include <cstddef>
#include <cstdint>
#include <span>

#include "weft-stream-codecs/ccitt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    weft::CcittParams params;
    params.k = static_cast<std::int8_t>(data[0]) % 8;  // Group 4 below 0, 1-D at 0, mixed above
    const std::uint8_t flags = data[1];
    params.end_of_line = flags & 1;
    params.encoded_byte_align = flags & 2;
    params.end_of_block = flags & 4;
    params.black_is_1 = flags & 8;
    params.rows = flags & 16 ? (flags >> 5) * 8 : 0;
    params.damaged_rows_before_error = flags >> 7;
    params.columns = ((std::int64_t{data[2]} << 8) | data[3]) % 4096;  // 0 and other odd widths included
    (void)weft::ccitt_decode(std::span<const std::uint8_t>(data + 4, size - 4), params, 1 << 16);
    return 0;
}
