#include "raster/pixels/clip_box.hpp"

#include <algorithm>
#include <cmath>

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
        if ((element.verb == PathVerb::MoveTo) != first || element.verb == PathVerb::QuadTo || element.verb == PathVerb::CubicTo || count == 5)
            return std::nullopt;
        corners[count++] = element.points[0];
    }
    if (count == 5 && (corners[4].x != corners[0].x || corners[4].y != corners[0].y)) return std::nullopt;
    if (count < 4) return std::nullopt;
    // Each side runs along one axis, the two ways in turn.
    const bool first_across = corners[0].y == corners[1].y;
    for (int side = 0; side < 4; ++side) {
        const Point from = corners[side], to = corners[(side + 1) % 4];
        const bool across = (side % 2 == 0) == first_across;
        if (across ? from.y != to.y || from.x == to.x : from.x != to.x || from.y == to.y) return std::nullopt;
    }
    return Rect{std::min(corners[0].x, corners[2].x), std::min(corners[0].y, corners[2].y), std::max(corners[0].x, corners[2].x),
                std::max(corners[0].y, corners[2].y)};
}

}  // namespace

ClipBox clipped_by(const ClipBox& clip, const Path& placed) {
    const auto rect = rectangle_of(placed);
    if (clip.shaped || !rect) return ClipBox{.shaped = true};
    // Rounded once here, not at every glyph; the points are within Cairo's coordinate range.
    const PixelBox covered{static_cast<int>(std::ceil(rect->x0)), static_cast<int>(std::ceil(rect->y0)), static_cast<int>(std::floor(rect->x1)),
                           static_cast<int>(std::floor(rect->y1))};
    const PixelBox touched{static_cast<int>(std::floor(rect->x0)), static_cast<int>(std::floor(rect->y0)), static_cast<int>(std::ceil(rect->x1)),
                           static_cast<int>(std::ceil(rect->y1))};
    return {meet(clip.covered, covered), meet(clip.touched, touched), false};
}

std::optional<PixelBox> unclipped_part(const ClipBox& clip, const PixelBox& box, const PixelBox& surface) {
    if (clip.shaped) return std::nullopt;
    const PixelBox on_surface = meet(box, surface);
    const PixelBox touched = meet(on_surface, clip.touched);
    if (touched.empty()) return PixelBox{};
    const PixelBox covered = meet(on_surface, clip.covered);
    if (covered != touched) return std::nullopt;
    return covered;
}

}  // namespace weft
