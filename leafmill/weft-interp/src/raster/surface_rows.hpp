#pragma once
// An image surface's pixels as the pixel layer sees them.
#include <cairo.h>

#include "raster/pixels/pixel_rows.hpp"

namespace weft {

// The rows of an image surface, its top-left pixel at (0, 0); no data when it has none.
inline PixelRows surface_rows(cairo_surface_t* image) {
    return {cairo_image_surface_get_data(image), cairo_image_surface_get_stride(image),
            {0, 0, cairo_image_surface_get_width(image), cairo_image_surface_get_height(image)}};
}

}  // namespace weft
