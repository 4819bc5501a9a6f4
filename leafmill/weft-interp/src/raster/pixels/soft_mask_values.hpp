#pragma once
// A soft mask's values from the group drawn for it: the group's alpha, or its luminosity over the
// backdrop, each then through the transfer function.
#include <cstdint>

#include "interp/device.hpp"

namespace weft {

// The mask's value of every premultiplied pixel of `drawn` (ARGB32, `width` × `height`) into
// `mask` (A8). The arithmetic is single precision in a fixed order, which decides every rounding;
// it runs a row at a time, several pixels at once.
void soft_mask_values(const unsigned char* drawn, int drawn_stride, unsigned char* mask, int mask_stride, int width, int height,
                      const SoftMaskStyle& style);

}  // namespace weft
