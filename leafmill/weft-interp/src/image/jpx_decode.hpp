#pragma once
// JPEG 2000 (a JP2 file or a bare codestream) through OpenJPEG.
#include <atomic>
#include <cstdint>

#include "image/image_samples.hpp"

namespace weft {

struct JpxRequest {
    int reduce = 0;            // resolution levels dropped: each halves both sides
    std::uint64_t limit = 0;   // bytes the decoded samples may take
    bool keep_alpha = false;   // /SMaskInData: an alpha channel becomes `alpha`
    // The image dictionary names a colour space: a palette of the data's own is not applied (nor,
    // with it, the data's channel definitions), and for an Indexed space the samples stay the
    // indices, unscaled.
    bool space_given = false;
    bool indexed = false;
};

// 8-bit samples: components of other precisions scaled (indices only clamped), sub-sampled components up-sampled,
// sYCC turned into RGB. An embedded ICC profile comes out in `icc_profile`.
PdfResult<ImageSamples> jpx_decode(ByteSpan data, const JpxRequest& request);

}  // namespace weft
