#pragma once
// Baseline and progressive JPEG through libjpeg, row by row, optionally scaled down by 2, 4 or 8.
#include <atomic>
#include <cstdint>

#include "image/image_samples.hpp"

namespace weft {

struct DctRequest {
    int color_transform = -1;  // /ColorTransform: -1 as the data says, 0 none, 1 YCbCr or YCCK
    int scale_denominator = 1;  // 1, 2, 4 or 8
    std::uint64_t limit = 0;    // bytes the decoded samples may take
    const std::atomic<bool>* cancel = nullptr;  // polled between rows
};

// 8-bit samples of 1, 3 (RGB) or 4 (CMYK) components, as the data holds them: CMYK is not
// inverted for an Adobe marker (files written inverted carry a Decode array that turns it).
// Bytes before the start-of-image marker are skipped. Fails on data libjpeg cannot read or a
// size past the limit; data that ends early keeps the rows decoded before it.
PdfResult<ImageSamples> dct_decode(ByteSpan data, const DctRequest& request);
// The same samples, decoded as their rows are asked for (`rows`), holding one row at a time.
// Data that gives no first row is refused as above.
PdfResult<ImageSamples> dct_decode_rows(Bytes data, const DctRequest& request);

}  // namespace weft
