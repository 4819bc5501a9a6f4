#pragma once
// Whether Cairo's state lets the pixel layer's Multiply and Screen composite in Cairo's place, and
// the compositing handed to it when it does: a group or a drawing composited through a soft mask
// onto an image surface, within a clip of whole pixels.
#include <cairo.h>

#include "paint/paint.hpp"

namespace weft {

// `source` composited in `blend` onto the target of `cairo` within the clip, as Cairo would:
// through `mask` (A8, placed at the origin of user space) as cairo_mask_surface, or with none at
// `alpha` as cairo_paint_with_alpha. Done only where that is Multiply or Screen of an image surface
// placed at whole pixels, onto an ARGB32 target, with user space in device pixels and a clip of
// whole-pixel rectangles; returns false, having drawn nothing, for every other case.
bool blend_directly(cairo_t* cairo, cairo_pattern_t* source, cairo_surface_t* mask, double alpha, BlendMode blend);

}  // namespace weft
