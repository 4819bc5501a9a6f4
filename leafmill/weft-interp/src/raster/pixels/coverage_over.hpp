#pragma once
// One solid colour composited through 8-bit coverage onto 32-bit premultiplied pixels, in the
// normal blend, with the same arithmetic (and so the same bytes) as Cairo's image compositor
// drawing a solid source through an A8 mask: a glyph's kept coverage laid onto the page without
// a Cairo call, whose pattern, clip and surface set-up cost more than the glyph's pixels.
#include <cstdint>

namespace weft {

// Rows of pixels in memory: `stride` bytes from one row to the next.
struct PixelRows {
    std::uint8_t* data;  // 32-bit native words
    int stride;
    int width, height;
};

struct CoverageRows {
    const std::uint8_t* data;  // a byte a pixel
    int stride;
    int width, height;
};

// A box of whole pixels, left and top inside, right and bottom outside.
struct IntBox {
    int left, top, right, bottom;
};

// `colour` (a premultiplied native word) through `coverage` placed with its top-left pixel at
// (`x`, `y`) of `pixels`, over them; only the pixels within `within`, which lies in `pixels`.
void colour_over_through_coverage(const PixelRows& pixels, const CoverageRows& coverage, int x, int y, std::uint32_t colour, const IntBox& within);

}  // namespace weft
