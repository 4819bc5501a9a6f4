#pragma once
// Multiply and Screen composited by our own loops where Cairo would hand them to pixman's generic
// per-pixel combiners, with the same arithmetic, so the same bytes.
#include <cstdint>

#include "paint/paint.hpp"
#include "raster/pixels/pixel_rows.hpp"

namespace weft {

// What is composited where, all placed on one surface: the target and the source (words), the
// mask (bytes) or, where there is none, the alpha (0-255) of Cairo's solid mask.
struct Blending {
    PixelRows target, drawn, coverage;
    bool masked;
    std::uint32_t alpha;
    BlendMode blend;  // Multiply or Screen
};

// The blend over the pixels of `box` that the source covers; with `clip` (coverage bytes), only
// over those it covers whole.
void blend_box(const Blending& b, const PixelBox& box, const PixelRows* clip);

// Whether a clip's coverage (bytes) is that of one upright rectangle: whole over a box, partial at
// most on the ring of pixels around it, nothing beyond. Cairo composites through other shapes in
// ways that a further clip may change.
bool rectangle_coverage(const PixelRows& clip);

}  // namespace weft
