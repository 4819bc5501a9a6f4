#pragma once
// A path of ours handed to a Cairo context.
#include <cairo.h>

#include "geometry/path.hpp"

namespace weft {

// The path, moved by (dx, dy), as the context's only path.
void add_path(cairo_t* cairo, const Path& path, double dx, double dy);

}  // namespace weft
