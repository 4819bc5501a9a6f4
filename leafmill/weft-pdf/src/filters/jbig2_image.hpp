#pragma once
// /JBIG2Decode image data: the chain's earlier steps, then the JBIG2 page, inverted to the 1-bit
// DeviceGray sense (0 = black).
#include <cstdint>

#include "cos/object.hpp"
#include "weft-stream-codecs/jbig2.hpp"

namespace weft {

struct Jbig2Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes data;            // rows of ceil(width / 8) bytes, 0 = black
    bool damaged = false;  // decoding stopped at a damaged segment; the rows before it are kept
};

// The unresolved /JBIG2Globals entry of the stream's JBIG2Decode parameters; null when absent.
const PdfObject* jbig2_globals_entry(const PdfDictionary& stream_dict);

// Decodes an image stream whose last filter is /JBIG2Decode. `globals` is the resolved
// /JBIG2Globals stream or null. Fails with the filter chain's texts, or with
// "JBIG2 data could not be decoded: {}" when no page came out and "JBIG2 decoding was cancelled".
PdfResult<Jbig2Image> decode_jbig2_image(const PdfStream& stream, const PdfStream* globals,
                                         const Jbig2Options& options);

}  // namespace weft
