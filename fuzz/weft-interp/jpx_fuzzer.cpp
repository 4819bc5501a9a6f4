// Any bytes through the JPEG 2000 decoder: the first byte picks the reduction and whether an
// alpha channel is kept, the rest is a JP2 file or a codestream. A small limit keeps every run
// cheap.
#include <cstddef>
#include <cstdint>

#include "image/jpx_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    weft::JpxRequest request;
    request.reduce = data[0] & 3;
    request.keep_alpha = (data[0] & 4) != 0;
    request.limit = 1 << 20;
    (void)weft::jpx_decode(weft::ByteSpan(data + 1, size - 1), request);
    return 0;
}
