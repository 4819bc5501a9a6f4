#pragma once
// An image's data through its filter chain: the general steps, then at most one image filter as
// the last step (DCT, JPX, JBIG2 or CCITT fax), with that step's parameters.
#include <atomic>
#include <cstdint>

#include "image/image_samples.hpp"
#include "objects/object_source.hpp"

namespace weft {

struct Jbig2WorkShare;

struct EncodedImage {
    ObjectRef dict;  // a stream, or an inline image's dictionary with its keys spelt out
    ByteSpan raw;
};

struct ImageDecodeRequest {
    std::uint32_t width = 0, height = 0;  // as the dictionary declares them
    int components = 1, bits = 8;         // what unfiltered or generally filtered data holds
    // Keep at least one of every `reduction` samples per axis; DCT scaling and JPX levels use it.
    std::uint32_t reduction = 1;
    bool keep_alpha = false;  // /SMaskInData
    // The dictionary names a colour space, and whether it is Indexed: JPEG 2000 data then gives
    // its components (the indices, for Indexed), not the colours of a palette of its own.
    bool space_given = false, indexed = false;
    // Samples read once, top to bottom, may come as rows decoded on demand (JPEG).
    bool rows_on_demand = false;
    std::uint64_t limit = 0;
    const std::atomic<bool>* cancel = nullptr;
    Jbig2WorkShare* jbig2_work = nullptr;  // JBIG2 work shared with other decodes (of a page)
};

// What the image's own filter keeps of `reduction`: the power of two it decodes by (DCT scaling,
// JPEG 2000 levels), 1 for filters that decode every sample. Requests at one such level decode to
// the same samples.
std::uint32_t decoded_reduction(const ObjectRef& dict, std::uint32_t reduction);

PdfResult<ImageSamples> decode_image_samples(const ObjectSource& source, const EncodedImage& image, const ImageDecodeRequest& request);

// Image decodes the calling thread has begun so far: what a test counts to see that an image is
// not decoded again.
std::uint64_t image_decodes_on_this_thread();

}  // namespace weft
