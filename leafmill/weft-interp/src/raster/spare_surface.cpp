/*
 * Wraps a spare word buffer in a Cairo image surface and ties the buffer's return to the surface's
 * destruction through user data.
 */
#include "raster/spare_surface.hpp"

#include "paint/spare_words.hpp"

namespace weft {
namespace {

const cairo_user_data_key_t kKeptWords{};

void give_back(void* words) {
    keep_spare_words(std::move(*static_cast<Words*>(words)));
    delete static_cast<Words*>(words);
}

}  // namespace

cairo_surface_t* spare_words_surface(cairo_format_t format, int width, int height, bool cleared) {
    const int stride = cairo_format_stride_for_width(format, width);
    if (width <= 0 || height <= 0 || stride <= 0) return nullptr;
    // Strides are whole words.
    auto* words = new Words(take_spare_words(static_cast<std::size_t>(stride / 4) * static_cast<std::size_t>(height), cleared));
    // Cairo borrows this memory, so the vector lives on the heap until give_back runs.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(words->data()), format, width, height, stride);
    // On failure the buffer is not attached to the surface, so it is handed back by hand, after
    // the surface that points into it is gone.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS || cairo_surface_set_user_data(surface, &kKeptWords, words, give_back) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        give_back(words);
        return nullptr;
    }
    return surface;
}

}  // namespace weft
