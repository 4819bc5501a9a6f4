#pragma once
// Shading dictionaries: their colour space and function, geometry and extent, and the colours
// they give.
#include <array>
#include <optional>
#include <vector>

#include "color/color_space.hpp"
#include "color/mesh_shading.hpp"
#include "geometry/matrix.hpp"
#include "paint/paint.hpp"

namespace weft {

// Colours sampled along an axial or radial shading.
inline constexpr std::size_t kGradientSamples = 256;

struct Shading {
    int type = 0;  // 1 function-based, 2 axial, 3 radial, 4 to 7 meshes
    ColorSpaceRef space;
    std::shared_ptr<const Function> function;  // null: colours come as components
    std::array<double, 6> coords{};
    std::array<double, 2> t_domain{0, 1};
    std::array<double, 4> domain{0, 1, 0, 1};  // function-based: x0 x1 y0 y1
    Matrix matrix;                              // function-based: its domain to shading space
    bool extend_start = false, extend_end = false;
    std::optional<Rect> bbox;
    std::optional<Rgb> background;
    // Meshes: how their data is packed, and the pieces read from it.
    int flag_bits = 0, coordinate_bits = 0, component_bits = 0;
    std::vector<double> mesh_decode;  // x, y, then each colour component (or the function's input)
    std::size_t vertices_per_row = 0;
    std::vector<MeshPiece> mesh;
};

// A shading dictionary or stream; nothing when it is malformed or of a type not read.
std::optional<Shading> load_shading(const ObjectSource& source, ColorCache& colors, const ObjectRef& shading, const ObjectRef& resources,
                                    std::uint64_t decode_limit);

// The colour at function inputs `t` (one for axial, radial and meshes, two for function-based).
Rgb shading_color(const Shading& shading, std::span<const double> t);

// A shading of types 2 to 7 as a gradient placed by `to_page` (shading space to page space);
// `page_to_device` sets how finely a mesh follows colours that come through a function, and
// `cancel` stops that early.
Gradient shading_gradient(const Shading& shading, const Matrix& to_page, const Matrix& page_to_device, const std::atomic<bool>* cancel);

}  // namespace weft
