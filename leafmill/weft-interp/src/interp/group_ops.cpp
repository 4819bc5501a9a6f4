// Transparency groups and soft masks for a painting device.
#include <algorithm>

#include "interp/interpreter.hpp"

namespace weft {

// Returns true only when a group was opened on the device, and the caller must then close it, as
// run_form does with end_group. The state changes made here last until the caller's restore, so a
// save has to come first.
bool Interpreter::begin_transparency_group(const ObjectRef& form) {
    const auto& source = context_.source;
    const auto group = entry(source, form, "Group");
    if (!is_name(entry(source, group, "S").get(), "Transparency")) return false;
    const auto flag = [&](std::string_view key) {
        const auto value = entry(source, group, key);
        return value && value->as<bool>() && *value->as<bool>();
    };
    auto& gs = state();
    const bool knockout = flag("K"), isolated = flag("I");
    // A group that sees its backdrop, opaque and in the normal mode, looks the same drawn
    // directly, unless its objects would then knock each other out.
    if (gs.fill_alpha >= 1 && gs.blend == BlendMode::Normal && !knockout && !isolated && !gs.knockout_member) return false;
    context_.device.begin_group(gs.fill_alpha, gs.blend, knockout, isolated);
    // Alpha and blend mode now belong to the group as a whole, so what it holds starts from
    // neutral values: with 0.5 left in place, a fill inside would be faded by 0.5 twice, down to
    // 0.25.
    gs.fill_alpha = gs.stroke_alpha = 1;
    gs.blend = BlendMode::Normal;
    gs.soft_mask = nullptr;
    // Read by the test above when a nested group starts, which then has to stay a group of its
    // own.
    gs.knockout_member = knockout;
    return true;
}

void Interpreter::apply_soft_mask(const ObjectRef& mask) {
    const auto& source = context_.source;
    auto& device = context_.device;
    const auto group = is_name(mask.get(), "None") ? nullptr : entry(source, mask, "G");
    if (!group || !group->as<PdfStream>()) {
        state().soft_mask = nullptr;
        device.set_soft_mask(nullptr);
        return;
    }
    const std::uint64_t limit = context_.settings.decode_limit;
    SoftMaskStyle style;
    style.luminosity = !is_name(entry(source, mask, "S").get(), "Alpha");
    if (style.luminosity) {
        const auto backdrop = number_array(source, entry(source, mask, "BC"));
        const auto group_space = unresolved_entry(entry(source, group, "Group"), "CS");
        const auto space = backdrop && group_space ? load_color_space(source, colors(), group_space, current_resources_, limit) : nullptr;
        // A backdrop whose count of numbers differs from the space's components is left out.
        if (space && backdrop->size() == space->components) style.backdrop = to_rgb(*space, *backdrop);
    }
    if (const auto transfer = entry(source, mask, "TR"); transfer && !is_name(transfer.get(), "Identity")) {
        const auto function = load_function(source, transfer, limit);
        if (function && function->inputs() == 1 && function->outputs() >= 1) {
            std::vector<double> out(function->outputs());
            // Entry i holds the function's value at i / 255, so entry 51 is its value at 0.2. With
            // no usable function the table stays empty.
            for (int i = 0; i < 256; ++i) {
                const double in = i / 255.0;
                function->evaluate(std::span<const double>(&in, 1), out);
                style.transfer.push_back(static_cast<float>(out[0]));
            }
        }
    }
    // The mask's group is drawn where the mask is set, in a state of its own.
    save();
    state().fill_alpha = state().stroke_alpha = 1;
    state().blend = BlendMode::Normal;
    state().soft_mask = nullptr;
    state().knockout_member = false;
    device.begin_soft_mask();
    run_form(group, current_resources_, Matrix{});
    auto made = device.end_soft_mask(style);
    restore();
    // Set after the restore, so that the mask lands in the state that asked for it and not in the
    // one just dropped.
    state().soft_mask = mask;
    device.set_soft_mask(std::move(made));
}

}  // namespace weft
