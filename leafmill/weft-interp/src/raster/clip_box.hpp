#pragma once
// The clip in force as a box of surface pixels, kept beside Cairo's own clip: where a clip is a
// box, a glyph that lies within its wholly covered pixels is drawn as if unclipped, and the
// device can lay it onto the surface itself.
#include <cmath>
#include <optional>

#include "geometry/path.hpp"
#include "raster/coverage_over.hpp"

namespace weft {

struct ClipBox {
    // Surface pixels; with `shaped` the clip is some other shape and the box says nothing.
    double x0 = -INFINITY, y0 = -INFINITY, x1 = INFINITY, y1 = INFINITY;
    bool shaped = false;
};

// The clip after the path (in surface pixels, as given to Cairo) is added to it.
ClipBox clipped_by(const ClipBox& clip, const Path& placed);

// The pixels that coverage over `box` paints on a surface of `surface` pixels under the clip,
// which are all wholly inside the clip (an empty box when none is); nothing when the clip does not
// cover a pixel of `box` either wholly or not at all.
std::optional<IntBox> unclipped_part(const ClipBox& clip, const IntBox& box, const IntBox& surface);

}  // namespace weft
