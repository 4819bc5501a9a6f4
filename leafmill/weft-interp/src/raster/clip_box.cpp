/*
 * Follows the clip for as long as it is an intersection of upright rectangles, and works out which
 * pixels such a clip leaves whole. clipped_by narrows the box with each rectangle, and once
 * another shape comes in, the result stays shaped through later calls. unclipped_part rounds the
 * box outwards and inwards and answers only where both give the same pixels. The functions hold no
 * state, so the caller carries the ClipBox from one to the next.
 */
#include "raster/clip_box.hpp"

#include <algorithm>

namespace weft {
namespace {

// The box of a path that is one rectangle with sides along the axes and some area: a move, three
// or four lines and perhaps a close.
std::optional<Rect> rectangle_of(const Path& placed) {
    Point corners[5];
    int count = 0;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const PathElement& element = placed[i];
        const bool first = i == 0;
        if (element.verb == PathVerb::Close) {
            if (i + 1 != placed.size()) return std::nullopt;
            continue;
        }
        // Only the first element may be a move, and a sixth point is refused before it could
        // overrun the array.
        if ((element.verb == PathVerb::MoveTo) != first || element.verb == PathVerb::QuadTo || element.verb == PathVerb::CubicTo || count == 5)
            return std::nullopt;
        corners[count++] = element.points[0];
    }
    if (count == 5 && (corners[4].x != corners[0].x || corners[4].y != corners[0].y)) return std::nullopt;
    if (count < 4) return std::nullopt;
    // Each side runs along one axis, the two ways in turn.
    const bool first_across = corners[0].y == corners[1].y;
    // From (0, 0), (4, 0), (4, 3), (0, 3) sides 0 and 2 must run across, 1 and 3 down; a side of
    // no length is refused.
    for (int side = 0; side < 4; ++side) {
        const Point from = corners[side], to = corners[(side + 1) % 4];
        const bool across = (side % 2 == 0) == first_across;
        if (across ? from.y != to.y || from.x == to.x : from.x != to.x || from.y == to.y) return std::nullopt;
    }
    return Rect{std::min(corners[0].x, corners[2].x), std::min(corners[0].y, corners[2].y), std::max(corners[0].x, corners[2].x),
                std::max(corners[0].y, corners[2].y)};
}

IntBox meet(const IntBox& a, const IntBox& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

bool empty(const IntBox& box) { return box.left >= box.right || box.top >= box.bottom; }

// The part of `box` within the given edges of the clip (pixels), which may be infinite.
IntBox within(const IntBox& box, double left, double top, double right, double bottom) {
    // Compared as doubles, so that an infinite edge of an open clip gives way to the box's own
    // edge before the cast.
    return {static_cast<int>(std::max<double>(box.left, left)), static_cast<int>(std::max<double>(box.top, top)),
            static_cast<int>(std::min<double>(box.right, right)), static_cast<int>(std::min<double>(box.bottom, bottom))};
}

}  // namespace

ClipBox clipped_by(const ClipBox& clip, const Path& placed) {
    const auto rect = rectangle_of(placed);
    if (clip.shaped || !rect) return ClipBox{.shaped = true};
    // Rectangles that do not meet leave the edges crossed: 10 to 20 with 30 to 40 gives 30 to 20.
    return {std::max(clip.x0, rect->x0), std::max(clip.y0, rect->y0), std::min(clip.x1, rect->x1), std::min(clip.y1, rect->y1), false};
}

std::optional<IntBox> unclipped_part(const ClipBox& clip, const IntBox& box, const IntBox& surface) {
    if (clip.shaped) return std::nullopt;
    const IntBox on_surface = meet(box, surface);
    if (empty(on_surface)) return IntBox{0, 0, 0, 0};
    const IntBox touched = within(on_surface, std::floor(clip.x0), std::floor(clip.y0), std::ceil(clip.x1), std::ceil(clip.y1));
    if (empty(touched)) return IntBox{0, 0, 0, 0};
    const IntBox covered = within(on_surface, std::ceil(clip.x0), std::ceil(clip.y0), std::floor(clip.x1), std::floor(clip.y1));
    // With a clip from x = 2.5, a box from 0 touches pixel 2 but covers only from 3, so there is
    // no answer; a box from 4 starts at 4 both ways.
    if (empty(covered) || covered.left != touched.left || covered.top != touched.top || covered.right != touched.right || covered.bottom != touched.bottom)
        return std::nullopt;
    return covered;
}

}  // namespace weft
