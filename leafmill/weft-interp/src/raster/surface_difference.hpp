#pragma once
// The difference of two drawings of one area held by Cairo image surfaces.
#include <cairo.h>

namespace weft {

// Takes `less` from `from` in place, each channel of each premultiplied pixel on its own and
// none below zero; both are image surfaces of one size and format. Nothing happens otherwise.
void subtract_surface(cairo_surface_t* from, cairo_surface_t* less);

}  // namespace weft
