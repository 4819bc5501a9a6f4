#pragma once
// The difference of two drawings of one area, pixel by pixel.
#include "raster/pixels/pixel_rows.hpp"

namespace weft {

// Takes `less` from `from` in place over `from`'s box, which `less` holds too: each channel of
// each premultiplied pixel on its own, and none below zero.
void subtract_pixels(const PixelRows& from, const PixelRows& less);

}  // namespace weft
