// Any bytes through the JPEG decoder: the first byte picks the scaling and /ColorTransform, the
// rest is the JPEG data. A small limit keeps every run cheap.
#include <cstddef>
#include <cstdint>

#include "image/dct_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    weft::DctRequest request;
    request.scale_denominator = 1 << (data[0] & 3);
    request.color_transform = static_cast<int>(data[0] >> 2 & 3) - 1;  // -1, 0, 1 (and 2: as the data says)
    if (request.color_transform > 1) request.color_transform = -1;
    request.limit = 1 << 20;
    (void)weft::dct_decode(weft::ByteSpan(data + 1, size - 1), request);
    return 0;
}
