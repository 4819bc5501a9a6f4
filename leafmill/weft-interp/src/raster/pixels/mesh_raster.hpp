#pragma once
// Mesh shadings drawn here rather than by Cairo's mesh pattern, which traces every patch with
// curves a pixel apart: patches are split until each is flat enough to be two triangles, which
// are filled with their corners' colours interpolated, in order, each over the ones before.
#include <cstdint>
#include <span>

#include "geometry/patch.hpp"
#include "paint/paint.hpp"
#include "raster/pixels/pixel_rows.hpp"

namespace weft {

// Paints one patch onto `canvas` (words, its box from (0, 0)), the patch's points in the canvas's
// pixels; pixels whose centres it covers take its colour at their centre, with `alpha`.
void paint_mesh_patch(const PixelRows& canvas, const PatchPoints& points, const std::array<Rgb, 4>& colors, double alpha);

}  // namespace weft
