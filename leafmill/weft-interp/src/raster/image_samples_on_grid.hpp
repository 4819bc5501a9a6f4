#pragma once
// An image drawn without smoothing, sampled by us at the centres of device pixels. Cairo steps
// through a transformed image in fixed point from the first pixel of each span, so where a pixel
// centre falls on (or within rounding of) a sample edge, the sample it picks depends on where
// the drawing surface starts: a tile would pick other samples than the page.
#include <cairo.h>

#include "geometry/matrix.hpp"
#include "paint/raster_image.hpp"
#include "raster/pixels/pixel_box.hpp"

namespace weft {

// Largest area, in pixels, sampled at once: a tile's surface at most; pages larger than that
// leave the sampling to Cairo.
inline constexpr long kMaxGridSampledPixels = 4128L * 4128L;

// The image's nearest samples (edges padded) for the surface pixels of `area`, as an ARGB32
// surface of the area's size; `full_page_to_image` maps full-page device space to image pixels
// (column right, row down) and `offset_x`/`offset_y` place the surface in full-page pixels.
// Null when the area is empty, too large or the surface cannot be made.
cairo_surface_t* image_samples_on_grid(const RasterImage& image, const Matrix& full_page_to_image, double offset_x, double offset_y,
                                       const PixelBox& area);

}  // namespace weft
