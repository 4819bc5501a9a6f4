#pragma once
// The premultiplied pixel Cairo's image compositor makes of a solid colour, for drawing that
// composites the colour itself with the compositor's own arithmetic.
#include <cstdint>
#include <optional>

namespace weft {

// The colour (each channel and alpha 0..1) as a native premultiplied word; nothing when Cairo fails.
std::optional<std::uint32_t> compositor_pixel(double r, double g, double b, double alpha);

}  // namespace weft
