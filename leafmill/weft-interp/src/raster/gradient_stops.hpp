#pragma once
// The colour stops a gradient's evenly spaced colours need: Cairo looks up each pixel's colour
// among all the stops, again wherever it leaves the pair it was between, which over hundreds of
// stops sampled from a straight ramp is most of a page's time for no change of colour.
#include <cstddef>
#include <vector>

#include "paint/paint.hpp"

namespace weft {

// The indexes, first and last included, of the colours of evenly spaced stops that interpolating
// between them keeps: every colour left out lies on the straight line between the kept ones on
// either side of it, within half the step Cairo keeps stop colours to (1/65535).
std::vector<std::size_t> stops_needed(const std::vector<Rgb>& colors);

}  // namespace weft
