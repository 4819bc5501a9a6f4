/*
 * Turns a PDF shading dictionary into a checked Shading, then into colours and a Gradient to paint
 * with. Loading takes the colour space first, then the function, whose outputs are measured
 * against it, then the geometry or mesh for the type. Axial and radial shadings are later sampled
 * into a colour table, while meshes are passed on as patches. Malformed required entries fail the
 * whole load; Domain, Matrix, Extend, BBox and Background fall back to their defaults.
 */
#include "color/shading.hpp"

#include <algorithm>
#include <cmath>

namespace weft {
namespace {

// Writes `out` only after the count and every value have passed, so a caller that ignores the
// result keeps its defaults.
template <std::size_t N>
bool read_numbers(const ObjectSource& source, const ObjectRef& dict, std::string_view key, std::array<double, N>& out) {
    const auto values = number_array(source, entry(source, dict, key));
    if (!values || values->size() != N) return false;
    for (std::size_t i = 0; i < N; ++i)
        if (!std::isfinite((*values)[i])) return false;
    std::copy(values->begin(), values->end(), out.begin());
    return true;
}

// The packing of a mesh's data; false when it cannot be read.
bool read_mesh_entries(const ObjectSource& source, const ObjectRef& dict, Shading& shading) {
    // Clamped before narrowing to int, so a huge value cannot wrap round to an allowed width; a
    // missing entry becomes 0, which the lists below refuse.
    const auto bits = [&](std::string_view key) { return static_cast<int>(std::clamp<std::int64_t>(integer_of(entry(source, dict, key).get()).value_or(0), 0, 64)); };
    shading.coordinate_bits = bits("BitsPerCoordinate");
    shading.component_bits = bits("BitsPerComponent");
    const auto one_of = [](int value, std::initializer_list<int> allowed) { return std::find(allowed.begin(), allowed.end(), value) != allowed.end(); };
    if (!one_of(shading.coordinate_bits, {1, 2, 4, 8, 12, 16, 24, 32}) || !one_of(shading.component_bits, {1, 2, 4, 8, 12, 16})) return false;
    if (shading.type == 5) {
        shading.vertices_per_row = static_cast<std::size_t>(std::clamp<std::int64_t>(integer_of(entry(source, dict, "VerticesPerRow").get()).value_or(0), 0, 1 << 20));
        if (shading.vertices_per_row < 2) return false;
    } else {
        shading.flag_bits = bits("BitsPerFlag");
        if (!one_of(shading.flag_bits, {2, 4, 8})) return false;
    }
    if (shading.function && shading.function->inputs() != 1) return false;
    // With a function the mesh data carries one input value in place of colour components. Decode
    // then needs 4 + 2 = 6 numbers, against 4 + 2 * 3 = 10 for plain three-component colours;
    // extra numbers are cut off.
    const std::size_t values = shading.function ? 1 : shading.space->components;
    if (values > kMaxMeshComponents) return false;
    auto decode = number_array(source, entry(source, dict, "Decode"));
    if (!decode || decode->size() < 4 + 2 * values) return false;
    decode->resize(4 + 2 * values);
    for (const double v : *decode)
        if (!std::isfinite(v)) return false;
    shading.mesh_decode = std::move(*decode);
    return true;
}

}  // namespace

std::optional<Shading> load_shading(const ObjectSource& source, ColorCache& colors, const ObjectRef& dict, const ObjectRef& resources,
                                    std::uint64_t decode_limit) {
    if (!dictionary_of(dict.get())) return std::nullopt;
    Shading shading;
    shading.type = static_cast<int>(integer_of(entry(source, dict, "ShadingType").get()).value_or(0));
    if (shading.type < 1 || shading.type > 7) return std::nullopt;
    shading.space = load_color_space(source, colors, unresolved_entry(dict, "ColorSpace"), resources, decode_limit);
    if (!shading.space || shading.space->family == ColorFamily::Pattern) return std::nullopt;
    if (const auto function = entry(source, dict, "Function")) {
        shading.function = load_function(source, function, decode_limit);
        // Surplus outputs are accepted but too few are not, since each component of the space
        // needs a value.
        if (!shading.function || shading.function->outputs() < shading.space->components) return std::nullopt;
    }
    if (shading.type >= 4) {
        // Fills in the bit widths and decode ranges that read_mesh is then given through
        // `shading`.
        if (!read_mesh_entries(source, dict, shading)) return std::nullopt;
        auto mesh = read_mesh(dict, shading, decode_limit);
        if (!mesh) return std::nullopt;
        shading.mesh = std::move(*mesh);
    } else if (shading.type == 1) {
        read_numbers(source, dict, "Domain", shading.domain);
        std::array<double, 6> m{};
        if (read_numbers(source, dict, "Matrix", m)) shading.matrix = {m[0], m[1], m[2], m[3], m[4], m[5]};
        if (!shading.function) return std::nullopt;
    } else {
        const bool radial = shading.type == 3;
        std::array<double, 4> axial{};
        // read_numbers wants an exact count, so the four axial numbers go through their own array
        // and fill the front of coords: [0 0 100 0] becomes 0 0 100 0 0 0.
        if (radial ? !read_numbers(source, dict, "Coords", shading.coords) : !read_numbers(source, dict, "Coords", axial)) return std::nullopt;
        if (!radial) std::copy(axial.begin(), axial.end(), shading.coords.begin());
        // Radial coords run x0 y0 r0 x1 y1 r1, so these are the two radii.
        if (radial && (shading.coords[2] < 0 || shading.coords[5] < 0)) return std::nullopt;
        read_numbers(source, dict, "Domain", shading.t_domain);
        if (const auto extend = entry(source, dict, "Extend"); const auto* array = extend ? extend->as<PdfArray>() : nullptr) {
            // Both entries must be direct booleans; otherwise neither end is extended.
            if (array->size() == 2 && (*array)[0].as<bool>() && (*array)[1].as<bool>()) {
                shading.extend_start = *(*array)[0].as<bool>();
                shading.extend_end = *(*array)[1].as<bool>();
            }
        }
        if (!shading.function) return std::nullopt;
    }
    if (const auto bbox = rect_value(source, entry(source, dict, "BBox"))) shading.bbox = bbox;
    if (const auto background = number_array(source, entry(source, dict, "Background"));
        background && background->size() == shading.space->components)
        shading.background = to_rgb(*shading.space, *background);
    return shading;
}

Rgb shading_color(const Shading& shading, std::span<const double> t) {
    if (!shading.function) return to_rgb(*shading.space, t);
    std::array<double, kMaxFunctionValues> components;
    const auto values = std::span<double>(components).first(shading.function->outputs());
    shading.function->evaluate(t, values);
    return to_rgb(*shading.space, values);
}

Gradient shading_gradient(const Shading& shading, const Matrix& to_page, const Matrix& page_to_device, const std::atomic<bool>* cancel) {
    Gradient gradient;
    gradient.matrix = to_page;
    if (shading.type >= 4) {
        gradient.kind = GradientKind::Mesh;
        // The combined matrix takes shading space to device space, where the fineness of the mesh
        // is judged.
        gradient.patches = mesh_patches(shading, concat(to_page, page_to_device), cancel);
        return gradient;
    }
    // Any type below 4 other than 3 becomes axial here, so a function-based shading must not be
    // passed in.
    gradient.kind = shading.type == 3 ? GradientKind::Radial : GradientKind::Axial;
    gradient.coords = shading.coords;
    gradient.extend_start = shading.extend_start;
    gradient.extend_end = shading.extend_end;
    gradient.colors.reserve(kGradientSamples);
    for (std::size_t i = 0; i < kGradientSamples; ++i) {
        // Dividing by one less than the count puts the first and last samples on the domain's
        // ends: with 256 samples over 0 to 1, sample 51 falls at 51 / 255 = 0.2 and sample 255 at
        // 1.
        const double share = static_cast<double>(i) / (kGradientSamples - 1);
        const double t = shading.t_domain[0] + share * (shading.t_domain[1] - shading.t_domain[0]);
        gradient.colors.push_back(shading_color(shading, std::span<const double>(&t, 1)));
    }
    return gradient;
}

}  // namespace weft
