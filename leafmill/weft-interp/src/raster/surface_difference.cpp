/*
 * Checks that two Cairo image surfaces match in format and size, then lets the pixel layer
 * subtract one from the other in memory.
 */
#include "raster/surface_difference.hpp"

#include "raster/pixels/pixel_difference.hpp"
#include "raster/surface_rows.hpp"

namespace weft {

void subtract_surface(cairo_surface_t* from, cairo_surface_t* less) {
    const auto image = [](cairo_surface_t* s) {
        return cairo_surface_get_type(s) == CAIRO_SURFACE_TYPE_IMAGE && cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
    };
    if (!image(from) || !image(less)) return;
    const cairo_format_t format = cairo_image_surface_get_format(from);
    const int width = cairo_image_surface_get_width(from), height = cairo_image_surface_get_height(from);
    if (format != CAIRO_FORMAT_ARGB32 || cairo_image_surface_get_format(less) != format || cairo_image_surface_get_width(less) != width ||
        cairo_image_surface_get_height(less) != height)
        return;
    // Both are flushed because both are read directly.
    cairo_surface_flush(from);
    cairo_surface_flush(less);
    subtract_pixels(surface_rows(from), surface_rows(less));
    // Only `from` was written, so only it needs Cairo told of the change.
    cairo_surface_mark_dirty(from);
}

}  // namespace weft
