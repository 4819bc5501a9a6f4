#pragma once
// rasterize_page on a surface from a maker the caller chooses: the rasteriser's tests make the
// drawing surface fail as it does when memory runs out.
#include <cairo.h>

#include "paint/words.hpp"
#include "raster/rasterize_page.hpp"

namespace weft {

// Makes a clear surface for the page of `render` (its pixels and a margin around them) that draws
// into `memory`, its rows with no padding; a surface in an error state when it cannot.
using SurfaceMaker = cairo_surface_t* (*)(const RenderSettings& render, Words& memory);

// As rasterize_page, which uses the rasteriser's own maker.
Words rasterize_page_on(SurfaceMaker make_surface, const ParsedDocument& document, const PageInfo& page, InterpreterCache& cache,
                        const InterpreterSettings& settings, const RenderSettings& render);

}  // namespace weft
