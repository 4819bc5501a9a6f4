// Colour, transparency and line-style operators. They are kept only for a device that paints,
// so that text and trace runs never load colour spaces or profiles.
#include <algorithm>
#include <array>
#include <cmath>

#include "interp/interpreter.hpp"
#include "interp/operands.hpp"

namespace weft {
namespace {

// A name's position here is cast straight to BlendMode, so the order must match that enum;
// inserting or moving a name shifts the modes after it.
constexpr std::array<std::string_view, 16> kBlendNames = {
    "Normal", "Multiply", "Screen", "Overlay", "Darken", "Lighten", "ColorDodge", "ColorBurn",
    "HardLight", "SoftLight", "Difference", "Exclusion", "Hue", "Saturation", "Color", "Luminosity"};

// Gives nothing for an unknown name, which lets the caller keep the blend mode it has. In an array
// unknown entries are passed over: [/Foo /Multiply] skips the first and yields the table's index
// 1, Multiply.
std::optional<BlendMode> blend_of(const ObjectSource& source, const ObjectRef& value) {
    // An array names modes in order of preference: the first known one counts.
    if (const auto* array = value ? value->as<PdfArray>() : nullptr) {
        for (const auto& item : *array)
            if (const auto mode = blend_of(source, resolve(source, alias(value, item)))) return mode;
        return std::nullopt;
    }
    const auto name = name_text(value.get());
    if (name == "Compatible") return BlendMode::Normal;
    for (std::size_t i = 0; i < kBlendNames.size(); ++i)
        if (kBlendNames[i] == name) return static_cast<BlendMode>(i);
    return std::nullopt;
}

std::optional<double> number_of(const PdfObject& object) {
    if (const auto* integer = object.as<std::int64_t>()) return static_cast<double>(*integer);
    if (const auto* real = object.as<double>()) return *real;
    return std::nullopt;
}

}  // namespace

ColorCache& Interpreter::colors() {
    if (!context_.cache.colors) context_.cache.colors = std::make_shared<ColorCache>();
    return *context_.cache.colors;
}

// Draws the cell of a tiling pattern when something is about to be painted, not when the pattern
// is chosen, so an unused pattern costs no drawing. Both the fill and the stroke colour are looked
// at. Returns false once the run is cancelled, and the caller must then paint nothing.
bool Interpreter::draw_pending_tiles() {
    for (const bool stroke : {false, true}) {
        const ColorState& color = stroke ? state().stroke : state().fill;
        if (!color.tiling || color.tile_drawn) continue;
        // Copied out of the state, because drawing the cell can move the states and leave `color`
        // dangling.
        const auto tiling = color.tiling;
        auto tile = draw_tile(*tiling);
        // Drawing the cell may have moved the states: the colour is looked up again.
        const ColorState& same = stroke ? state().stroke : state().fill;
        same.tile = std::move(tile);
        // Set even when no tile came back, so that a cell that failed is not drawn again for each
        // later paint.
        same.tile_drawn = true;
    }
    return !cancelled_;
}

// Builds the paint for the current colour, or nothing when there is nothing to paint with: a
// Pattern space with neither gradient nor tile, or a space marked as painting nothing. A tiling
// pattern has its tile only after draw_pending_tiles, so that has to come first.
std::optional<Paint> Interpreter::paint_of(const ColorState& color, double alpha) const {
    const auto& space = *color.space;
    if ((space.family == ColorFamily::Pattern && !color.gradient && !color.tile) || space.paints_nothing) return std::nullopt;
    Paint paint;
    if (space.family == ColorFamily::Pattern) {
        paint.gradient = color.gradient;
        paint.tile = color.tile;
    } else {
        // The conversion is done once and kept in the colour state. Whatever changes the space or
        // the components must therefore reset `rgb`, or the old colour would go on being painted.
        if (!color.rgb) color.rgb = to_rgb(space, color.components);
        paint.color = *color.rgb;
    }
    // Alpha is stored as the file gives it and brought into range here: 1.5 becomes 1, -0.2
    // becomes 0, and a value that is not finite counts as opaque.
    paint.alpha = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0;
    paint.blend = state().blend;
    return paint;
}

// Sets space and components together, all or nothing: the state is touched only after each
// component was read as a number. Extra operands in front are ignored, so with three components
// and operands 9 0.1 0.2 0.3 the loop reads indexes 1 to 3.
void Interpreter::set_device_color(const std::vector<PdfObject>& operands, const ColorSpaceRef& space, bool stroke) {
    if (!device_paints_ || colors_locked()) return;
    std::vector<double> components(space->components);
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (operands.size() < components.size()) return;
        const auto value = number_of(operands[operands.size() - components.size() + i]);
        if (!value) return;
        components[i] = *value;
    }
    auto& color = stroke ? state().stroke : state().fill;
    color.space = space;
    color.components = std::move(components);
    color.rgb.reset();
}

void Interpreter::set_color_space(const ContentOperation& op, const Frame& frame, bool stroke) {
    if (!device_paints_ || colors_locked() || op.operands.empty() || !op.operands.back().as<PdfName>()) return;
    const auto name = std::make_shared<const PdfObject>(op.operands.back());
    auto space = load_color_space(context_.source, colors(), name, frame.resources, context_.settings.decode_limit);
    // A space that cannot be loaded leaves the previous space and colour in force.
    if (!space) return;
    auto& color = stroke ? state().stroke : state().fill;
    // Must come before the next line, which moves `space` away.
    color.components = space->initial_color();
    color.space = std::move(space);
    color.rgb.reset();
    color.gradient.reset();
    color.tiling.reset();
    color.tile.reset();
    color.tile_drawn = false;
}

// Sets the colour within the current space, which stays as it is. In a Pattern space the last
// operand names the pattern, and the name is tried both as a shading and as a tiling; a missing
// name clears both.
void Interpreter::set_color_components(const std::vector<PdfObject>& operands, bool stroke) {
    if (!device_paints_ || colors_locked()) return;
    auto& color = stroke ? state().stroke : state().fill;
    if (color.space->family == ColorFamily::Pattern) {
        const auto* name = operands.empty() ? nullptr : operands.back().as<PdfName>();
        color.gradient = name ? pattern_gradient(*name) : nullptr;
        color.tiling = name ? tiling_pattern(*name, *color.space, operands) : nullptr;
        color.tile.reset();
        color.tile_drawn = false;
    }
    // Numbers at the end of the operands, up to the space's component count; a pattern's name
    // (scn /P0) leaves the colour to the pattern.
    const std::size_t wanted = color.space->components;
    // Collected from the back, then reversed. With three components wanted, operands 0.2 0.4 are
    // gathered as 0.4 0.2, turned round and padded to 0.2 0.4 0; of five numbers only the last
    // three count. The first operand that is no number ends the search.
    std::vector<double> components;
    for (auto it = operands.rbegin(); it != operands.rend() && components.size() < wanted; ++it) {
        const auto value = number_of(*it);
        if (!value) break;
        components.push_back(*value);
    }
    if (components.empty() && wanted > 0) return;
    std::reverse(components.begin(), components.end());
    components.resize(wanted, 0.0);
    color.components = std::move(components);
    color.rgb.reset();
}

// Takes the array and the phase from the last two operands. The new dash is built aside, so one
// bad element leaves the old pattern and phase both unchanged.
void Interpreter::set_dash(const std::vector<PdfObject>& operands) {
    if (operands.size() < 2) return;
    const auto* array = operands[operands.size() - 2].as<PdfArray>();
    const auto phase = number_of(operands.back());
    if (!array || !phase) return;
    std::vector<double> dash;
    for (const auto& item : *array) {
        const auto value = number_of(item);
        if (!value) return;
        dash.push_back(*value);
    }
    state().line.dash = std::move(dash);
    state().line.dash_phase = *phase;
}

// Applies the painting entries of a graphics state dictionary. Each entry stands alone: one that
// is absent or of the wrong kind leaves its setting as it was. Cap and join are checked to be 0 to
// 2 before the cast to their enums.
void Interpreter::graphics_state_paint_entries(const ObjectRef& dict) {
    const auto& source = context_.source;
    auto& gs = state();
    if (const auto cap = integer_of(entry(source, dict, "LC").get()); cap && *cap >= 0 && *cap <= 2) gs.line.cap = static_cast<LineCap>(*cap);
    if (const auto join = integer_of(entry(source, dict, "LJ").get()); join && *join >= 0 && *join <= 2) gs.line.join = static_cast<LineJoin>(*join);
    if (const auto limit = number_value(entry(source, dict, "ML").get())) gs.line.miter_limit = *limit;
    if (const auto dash = entry(source, dict, "D"); dash && dash->as<PdfArray>() && dash->as<PdfArray>()->size() == 2) {
        const auto& pair = *dash->as<PdfArray>();
        // Both parts are resolved first, because set_dash takes its operands as direct objects and
        // would reject a reference.
        const auto pattern = resolve(source, alias(dash, pair[0]));
        const auto phase = resolve(source, alias(dash, pair[1]));
        if (pattern && phase) set_dash({*pattern, *phase});
    }
    if (const auto alpha = number_value(entry(source, dict, "CA").get())) gs.stroke_alpha = *alpha;
    if (const auto alpha = number_value(entry(source, dict, "ca").get())) gs.fill_alpha = *alpha;
    if (const auto blend = entry(source, dict, "BM"))
        if (const auto mode = blend_of(source, blend)) gs.blend = *mode;
    if (const auto mask = entry(source, dict, "SMask")) apply_soft_mask(mask);
}

}  // namespace weft
