#pragma once
// The pixel layer's one view of pixels in memory: the rows of a box of a surface, `stride` bytes
// apart, the box's top-left pixel at `data`. A pixel is a 32-bit native premultiplied word, or a
// byte of coverage.
#include <cstddef>
#include <cstdint>

#include "raster/pixels/pixel_box.hpp"

namespace weft {

struct PixelRows {
    std::uint8_t* data = nullptr;
    int stride = 0;
    PixelBox box;  // where the rows lie, in the pixels of the surface they are drawn on

    // The pixel at (`x`, `y`) of the surface, which lies in `box`; `Pixel` is a word or a byte.
    template <typename Pixel>
    Pixel* at(int x, int y) const {
        return reinterpret_cast<Pixel*>(data + std::ptrdiff_t{y - box.top} * stride) + (x - box.left);
    }
};

}  // namespace weft
