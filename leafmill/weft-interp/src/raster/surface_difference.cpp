#include "raster/surface_difference.hpp"

#include <cstddef>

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
    cairo_surface_flush(from);
    cairo_surface_flush(less);
    unsigned char* out = cairo_image_surface_get_data(from);
    const unsigned char* in = cairo_image_surface_get_data(less);
    const int out_stride = cairo_image_surface_get_stride(from), in_stride = cairo_image_surface_get_stride(less);
    const auto row_bytes = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        unsigned char* o = out + static_cast<std::ptrdiff_t>(y) * out_stride;
        const unsigned char* i = in + static_cast<std::ptrdiff_t>(y) * in_stride;
        for (std::size_t k = 0; k < row_bytes; ++k) o[k] = o[k] > i[k] ? static_cast<unsigned char>(o[k] - i[k]) : 0;
    }
    cairo_surface_mark_dirty(from);
}

}  // namespace weft
