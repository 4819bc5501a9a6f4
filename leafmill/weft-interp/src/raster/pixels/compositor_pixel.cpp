#include "raster/pixels/compositor_pixel.hpp"

#include <cairo.h>

#include <cstring>

namespace weft {

std::optional<std::uint32_t> compositor_pixel(double r, double g, double b, double alpha) {
    // The compositor is asked rather than its rounding copied: one pixel of full coverage over a
    // clear pixel comes out as exactly the colour's pixel.
    cairo_surface_t* one = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_surface_t* full = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    std::optional<std::uint32_t> pixel;
    if (cairo_surface_status(one) == CAIRO_STATUS_SUCCESS && cairo_surface_status(full) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(full);
        *cairo_image_surface_get_data(full) = 0xFF;
        cairo_surface_mark_dirty(full);
        cairo_t* probe = cairo_create(one);
        cairo_set_source_rgba(probe, r, g, b, alpha);
        cairo_mask_surface(probe, full, 0, 0);
        const bool drawn = cairo_status(probe) == CAIRO_STATUS_SUCCESS;
        cairo_destroy(probe);
        cairo_surface_flush(one);
        std::uint32_t word = 0;
        std::memcpy(&word, cairo_image_surface_get_data(one), 4);
        if (drawn) pixel = word;
    }
    cairo_surface_destroy(full);
    cairo_surface_destroy(one);
    return pixel;
}

}  // namespace weft
