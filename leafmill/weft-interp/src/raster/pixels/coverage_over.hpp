#pragma once
// One solid colour composited through 8-bit coverage onto 32-bit premultiplied pixels, in the
// normal blend, with the same arithmetic (and so the same bytes) as Cairo's image compositor
// drawing a solid source through an A8 mask: a glyph's kept coverage laid onto the page without
// a Cairo call, whose pattern, clip and surface set-up cost more than the glyph's pixels.
#include <cstdint>

#include "raster/pixels/pixel_rows.hpp"

namespace weft {

// `colour` (a premultiplied native word) through `coverage` (bytes, placed on the surface of
// `pixels`), over `pixels` (words); only the pixels within `within`, which lies in `pixels`.
void colour_over_through_coverage(const PixelRows& pixels, const PixelRows& coverage, std::uint32_t colour, const PixelBox& within);

}  // namespace weft
