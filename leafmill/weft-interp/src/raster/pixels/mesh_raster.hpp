#pragma once
// Mesh shadings drawn here rather than by Cairo's mesh pattern, which traces every patch with
// curves a pixel apart: patches are split until each is flat enough to be two triangles, which
// are filled with their corners' colours interpolated, in order, each over the ones before.
#include <cstdint>
#include <span>

#include "geometry/patch.hpp"
#include "paint/paint.hpp"

namespace weft {

// Native premultiplied ARGB32 pixels, `stride` bytes a row.
struct MeshCanvas {
    std::uint8_t* pixels;
    int width;
    int height;
    int stride;
};

// Paints one patch whose points are in the canvas's pixels; pixels whose centres it covers take
// its colour at their centre, with `alpha`.
void paint_mesh_patch(const MeshCanvas& canvas, const PatchPoints& points, const std::array<Rgb, 4>& colors, double alpha);

}  // namespace weft
