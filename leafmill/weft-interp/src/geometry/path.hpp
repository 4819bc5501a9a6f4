#pragma once
// Paths as the device receives them: move-to, line-to, quadratic and cubic segments, close.
#include <array>
#include <optional>
#include <vector>

#include "geometry/matrix.hpp"

namespace weft {

enum class PathVerb { MoveTo, LineTo, QuadTo, CubicTo, Close };

struct PathElement {
    PathVerb verb = PathVerb::MoveTo;
    std::array<Point, 3> points{};  // one for move/line, two for quad, three for cubic
};

using Path = std::vector<PathElement>;

constexpr int point_count(PathVerb verb) {
    switch (verb) {
        case PathVerb::MoveTo:
        case PathVerb::LineTo: return 1;
        case PathVerb::QuadTo: return 2;
        case PathVerb::CubicTo: return 3;
        case PathVerb::Close: return 0;
    }
    return 0;
}
// Taken by value: a caller done with its path hands it over to be carried in place.
Path transform_path(Path path, const Matrix& m);
Path rectangle_path(const Rect& r);
// The box of every point of the path, control points included; nothing for a path without points.
std::optional<Rect> control_bounds(const Path& path);
// The same box of the path carried through `m`, without building the carried path.
std::optional<Rect> control_bounds(const Path& path, const Matrix& m);
// The box of the outline itself: curve extremes, not control points.
std::optional<Rect> outline_bounds(const Path& path);
// The path with its curves replaced by line segments.
Path flatten(const Path& path);

// The outline of a stroke of `path` with the given line width: one quadrilateral per flattened
// segment, each lengthened by half the width at both ends so that joins and caps are covered.
Path stroke_outline(const Path& path, double line_width);
// Quadrilaterals about one unit wide around every segment, for a fill of a path so thin that it
// would paint nothing (the path is given in the space where "one unit" is measured).
Path thin_path_quads(const Path& path);

}  // namespace weft
