#pragma once
// Image surfaces over kept word buffers: a page-sized scratch surface made again and again (a soft
// mask's group, a sampled image) takes memory that is already mapped instead of faulting in fresh
// pages each time, and gives it back when Cairo lets the surface go.
#include <cairo.h>

namespace weft {

// A `format` surface of `width` × `height` over a kept buffer; with `cleared` every byte is zero,
// without, the caller writes what it reads. Null when it cannot be made.
cairo_surface_t* spare_words_surface(cairo_format_t format, int width, int height, bool cleared);

}  // namespace weft
