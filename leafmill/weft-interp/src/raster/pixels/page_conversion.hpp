#pragma once
// The drawn page's pixels as the page buffer holds them: each premultiplied native pixel composited
// over the page's background, then turned into straight R, G, B, A bytes.
#include <cstdint>

#include "raster/pixels/pixel_rows.hpp"

namespace weft {

// The pixels of `drawn` (words) over `background` (a premultiplied native word) into `out` as
// little-endian R, G, B, A words, its rows with no padding. `out` may be the memory `drawn` lies in,
// from its start: each row goes to a place before every byte of its own and later rows' pixels, so
// one forward pass reads nothing it wrote.
void page_to_rgba(const PixelRows& drawn, std::uint8_t* out, std::uint32_t background);

}  // namespace weft
