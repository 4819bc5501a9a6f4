#pragma once
// The clip in force as a box of surface pixels, kept beside Cairo's own clip: where a clip is a
// box, a glyph that lies within its wholly covered pixels is drawn as if unclipped, and the
// device can lay it onto the surface itself.
#include <climits>
#include <optional>

#include "geometry/path.hpp"
#include "raster/pixels/pixel_box.hpp"

namespace weft {

struct ClipBox {
    // The pixels the box covers wholly, and those it covers at all; with `shaped` the clip is
    // some other shape and they say nothing.
    PixelBox covered{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, touched{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    bool shaped = false;
};

// The clip after the path (in surface pixels, as given to Cairo) is added to it.
ClipBox clipped_by(const ClipBox& clip, const Path& placed);

// The pixels that coverage over `box` paints on a surface of `surface` pixels under the clip,
// which are all wholly inside the clip (an empty box when none is); nothing when the clip does not
// cover a pixel of `box` either wholly or not at all.
std::optional<PixelBox> unclipped_part(const ClipBox& clip, const PixelBox& box, const PixelBox& surface);

}  // namespace weft
