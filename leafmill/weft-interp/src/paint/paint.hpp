#pragma once
// What a painting device needs besides geometry: the colour and compositing of a fill or stroke,
// and the line style of a stroke.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "geometry/matrix.hpp"
#include "geometry/patch.hpp"

namespace weft {

// sRGB, each channel 0..1.
struct Rgb {
    float r = 0, g = 0, b = 0;
};

// The separable and non-separable blend modes, in the order of their names' table.
enum class BlendMode : std::uint8_t {
    Normal, Multiply, Screen, Overlay, Darken, Lighten, ColorDodge, ColorBurn,
    HardLight, SoftLight, Difference, Exclusion, Hue, Saturation, Color, Luminosity
};

// One patch of a mesh shading in shading space, with the colours of its corners in corner order.
struct MeshPatch {
    PatchPoints points;
    std::array<Rgb, 4> colors;
};

enum class GradientKind : std::uint8_t { Axial, Radial, Mesh };

// A smooth shading: axial or radial with its colours sampled evenly over t from 0 to 1, or a
// mesh of patches.
struct Gradient {
    GradientKind kind = GradientKind::Axial;
    std::array<double, 6> coords{};  // axial: x0 y0 x1 y1; radial: x0 y0 r0 x1 y1 r1
    bool extend_start = false, extend_end = false;
    std::vector<Rgb> colors;
    std::vector<MeshPatch> patches;  // a mesh: painted in order, each over the ones before
    Matrix matrix;  // shading space to page space
    std::optional<Rgb> background;  // a shading pattern's: painted first wherever the pattern paints
    bool radial() const { return kind == GradientKind::Radial; }
};

struct Tile;

struct Paint {
    Rgb color;
    double alpha = 1;
    BlendMode blend = BlendMode::Normal;
    std::shared_ptr<const Gradient> gradient;  // paints instead of `color` when set
    std::shared_ptr<const Tile> tile;          // likewise
};

enum class LineCap : std::uint8_t { Butt, Round, Square };
enum class LineJoin : std::uint8_t { Miter, Round, Bevel };

// Widths and dash lengths are in user space; a width of 0 asks for the thinnest visible line.
struct StrokeStyle {
    double width = 1;
    LineCap cap = LineCap::Butt;
    LineJoin join = LineJoin::Miter;
    double miter_limit = 10;
    std::vector<double> dash;  // empty: solid
    double dash_phase = 0;
};

}  // namespace weft
