#pragma once
// Cutting a path into its dashes. Done here rather than by Cairo, so that a tile's dashes are
// the page's, whatever part of the page the tile shows.
#include <vector>

#include "geometry/path.hpp"

namespace weft {

// The dashes of a path made of lines only (curves flattened): one open subpath per dash. Each
// subpath starts the pattern afresh at `phase`. `dash` holds non-negative lengths with a
// positive sum.
Path dash_path(const Path& lines, const std::vector<double>& dash, double phase);

}  // namespace weft
