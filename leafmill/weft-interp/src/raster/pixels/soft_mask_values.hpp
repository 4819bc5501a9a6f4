#pragma once
// A soft mask's values from the group drawn for it: the group's alpha, or its luminosity over the
// backdrop, each then through the transfer function.
#include <cstdint>

#include "interp/device.hpp"
#include "raster/pixels/pixel_rows.hpp"

namespace weft {

// The mask's value of every premultiplied pixel of `drawn` (words) into `mask` (bytes, of the same
// box). The arithmetic is single precision in a fixed order, which decides every rounding; it runs
// a row at a time, several pixels at once.
void soft_mask_values(const PixelRows& drawn, const PixelRows& mask, const SoftMaskStyle& style);

}  // namespace weft
