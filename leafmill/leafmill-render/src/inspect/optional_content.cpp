/*
 * Reads the catalog's OCProperties into three parts of the report: the layers with their default
 * visibility, the radio-button groups and the flattened display order. The default configuration D
 * supplies the visibility rules, groups and order, while the layer list comes from OCGs. Layers
 * have to be read first, because the order refers to them by their index in the report. Missing or
 * mistyped entries give empty results rather than errors, and fixed limits bound the work on
 * automatic states, radio groups and order.
 */
#include "inspect/optional_content.hpp"

#include <unicode/utf8.h>

#include "inspect/text_values.hpp"
#include "inspect/value_readers.hpp"

namespace leafmill::inspect {
namespace {

constexpr std::size_t kMaxAutoStates = 256;
constexpr std::size_t kMaxCategoryElements = 16;
// Counts elements over all automatic states together, not per state.
constexpr std::size_t kMaxAutoStateGroups = 4096;
constexpr std::uint64_t kMaxRadioReferences = 4096;

// What the default configuration says about layers. layer_state() asks view first, then off, then
// on, and falls back to base, so an id in both OFF and ON is hidden.
struct Visibility {
    IdSet off, on;
    bool base = true;
    IdMap<bool> view;
};

// Collects just the references in an array entry. Direct objects are skipped, since they have no
// id to match a layer by, and a missing or non-array entry gives an empty set.
IdSet reference_set(const PageLookup& context, const CompatDictionary& dict, std::string_view key) {
    IdSet ids;
    if (const auto* value = read_entry(context, dict, key); value && value->as<CompatArray>())
        for (const auto& element : *value->as<CompatArray>())
            if (const auto* id = element.as<ObjectId>()) ids.insert(*id);
    return ids;
}

// Both conditions are needed: the Event must be View, and View must be among the first 16 Category
// names.
bool is_view_state(const PageLookup& context, const CompatDictionary& state) {
    if (read_name_entry(context, state, "Event") != "View") return false;
    const auto* category = read_entry(context, state, "Category");
    const auto* array = category ? category->as<CompatArray>() : nullptr;
    if (!array) return false;
    for (std::size_t i = 0; i < array->size() && i < kMaxCategoryElements; ++i)
        if (name_is(&resolve_or_self(*context.source, (*array)[i]), "View")) return true;
    return false;
}

// No value means the group states no view preference, which differs from OFF: view_states() then
// leaves it out and the OFF, ON and BaseState rules decide.
std::optional<bool> group_view_state(const PageLookup& context, const CompatDictionary& group) {
    const auto* usage = read_dictionary_entry(context, group, "Usage");
    const auto* view = usage ? read_dictionary_entry(context, *usage, "View") : nullptr;
    const auto state = view ? read_name_entry(context, *view, "ViewState") : std::nullopt;
    if (state == "ON") return true;
    if (state == "OFF") return false;
    return std::nullopt;
}

// Every View automatic state's groups and their view states, combined with "and".
IdMap<bool> view_states(const PageLookup& context, const CompatDictionary& config) {
    IdMap<bool> states;
    const auto* as = read_entry(context, config, "AS");
    const auto* array = as ? as->as<CompatArray>() : nullptr;
    if (!array) return states;
    std::size_t examined = 0;
    for (std::size_t i = 0; i < array->size() && i < kMaxAutoStates; ++i) {
        const auto* state = dictionary_of(resolve_or_self(*context.source, (*array)[i]));
        if (!state || !is_view_state(context, *state)) continue;
        const auto* groups = read_entry(context, *state, "OCGs");
        if (!groups || !groups->as<CompatArray>()) continue;
        for (const auto& element : *groups->as<CompatArray>()) {
            // Reaching the limit keeps the states gathered so far. Elements that turn out to be
            // unusable have been counted too, so a long list of junk cannot extend the walk.
            if (examined == kMaxAutoStateGroups) return states;
            ++examined;
            const auto* id = element.as<ObjectId>();
            const auto* group = id ? dictionary_of(resolve_or_self(*context.source, element)) : nullptr;
            const auto visible = group ? group_view_state(context, *group) : std::nullopt;
            if (!visible) continue;
            const auto [at, inserted] = states.emplace(*id, *visible);
            // A group named by several automatic states is visible only if all its recorded states
            // are ON. ON then OFF gives false, and so does OFF then ON.
            if (!inserted) at->second = at->second && *visible;
        }
    }
    return states;
}

Visibility read_visibility(const PageLookup& context, const CompatDictionary* config) {
    Visibility v;
    if (!config) return v;
    v.off = reference_set(context, *config, "OFF");
    // Only the name OFF hides layers by default; a missing BaseState or any other name leaves them
    // visible.
    v.base = read_name_entry(context, *config, "BaseState") != "OFF";
    v.on = reference_set(context, *config, "ON");
    v.view = view_states(context, *config);
    return v;
}

bool layer_state(const Visibility& v, ObjectId id) {
    if (const auto found = v.view.find(id); found != v.view.end()) return found->second;
    if (v.off.contains(id)) return false;
    if (v.on.contains(id)) return true;
    return v.base;
}

void read_layers(PageLookup& context, const CompatDictionary* properties, InspectionReport& report) {
    if (!properties) return;
    const auto visibility = read_visibility(context, read_dictionary_entry(context, *properties, "D"));
    const auto* groups = read_entry(context, *properties, "OCGs");
    if (!groups || !groups->as<CompatArray>()) return;
    IdSet listed;
    for (const auto& element : *groups->as<CompatArray>()) {
        const auto* group = dictionary_of(resolve_or_self(*context.source, element));
        const auto* id = element.as<ObjectId>();
        // A layer needs its own reference, as its id is the key for visibility and order. The
        // insert comes last, so just usable groups are marked, and a repeated one keeps its first
        // place.
        if (!group || !id || !listed.insert(*id).second) continue;
        const bool visible = layer_state(visibility, *id);
        auto name = budgeted_text(context, *group, "Name", context.text_budget);
        report.layers.push_back({name.value_or("Layer"), *id, visible, visible});
    }
}

std::vector<std::vector<ObjectId>> read_radio_groups(const PageLookup& context, const CompatDictionary* config) {
    std::vector<std::vector<ObjectId>> groups;
    const auto* value = config ? read_entry(context, *config, "RBGroups") : nullptr;
    const auto* array = value ? value->as<CompatArray>() : nullptr;
    if (!array) return groups;
    // Shared by all groups. If the first takes 3000 references, 1096 remain; a second with 2000 is
    // kept with its first 1096, and reading stops there.
    std::uint64_t budget = kMaxRadioReferences;
    for (const auto& element : *array) {
        if (budget == 0) break;
        const auto* members = resolve_or_self(*context.source, element).as<CompatArray>();
        if (!members) continue;
        std::vector<ObjectId> group;
        bool cut = false;
        for (const auto& member : *members) {
            const auto* id = member.as<ObjectId>();
            if (!id) continue;
            // Tested when a further reference turns up, so a group that uses up the budget exactly
            // is not treated as cut.
            if (group.size() == budget) {
                cut = true;
                break;
            }
            group.push_back(*id);
        }
        budget = saturating_sub(budget, group.size());
        // A group of fewer than two has no alternatives to switch between. It is dropped, but its
        // reference has already been charged.
        if (group.size() >= 2) groups.push_back(std::move(group));
        if (cut) break;
    }
    return groups;
}

std::vector<LayerOrderEntry> read_layer_order(const PageLookup& context, const CompatDictionary* config,
                                              const InspectionReport& report) {
    // Fetched unresolved, so that if Order is itself a reference its id can be marked visited and
    // a sub-list pointing back to it is not followed.
    const auto* order = config ? config->get("Order") : nullptr;
    if (!order) return {};
    LayerOrderWalk walk;
    // Depends on read_layers() having filled the report. Ids are unique there, so each one maps to
    // a single index.
    for (std::uint64_t i = 0; i < report.layers.size(); ++i) walk.layer_index.emplace(report.layers[i].id, i);
    if (const auto* id = order->as<ObjectId>()) walk.visited.insert(*id);
    if (const auto* elements = resolve_or_self(*context.source, *order).as<CompatArray>())
        flatten_layer_order(context, *elements, 0, 0, walk);
    return std::move(walk.entries);
}

// The decoded label, cut to its first 256 characters.
std::string layer_label(const CompatString& string) {
    std::string text = decode_text_bytes(string.bytes);
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0;
    // Advances by whole UTF-8 sequences, so the cut at byte offset at never falls inside a
    // character.
    for (std::size_t count = 0; at < length && count < kMaxLayerLabelCharacters; ++count) U8_FWD_1(s, at, length);
    text.resize(static_cast<std::size_t>(at));
    return text;
}

}  // namespace

// Walks depth first and writes entries in display order. For an Order of layer 5 followed by a
// sub-list with the label Group and layer 6, the entries are layer 5 at depth 0, Group at depth 0
// and layer 6 at depth 1.
void flatten_layer_order(const PageLookup& context, const CompatArray& elements, std::size_t first, std::uint64_t depth,
                         LayerOrderWalk& walk) {
    if (depth > kMaxLayerOrderDepth) return;
    for (std::size_t i = first; i < elements.size() && walk.entries.size() < kMaxLayerOrderEntries; ++i) {
        const auto& element = elements[i];
        const auto* id = element.as<ObjectId>();
        if (id) {
            // Known layers are handled before the visited test, so the same layer may appear in
            // several places.
            if (const auto layer = walk.layer_index.find(*id); layer != walk.layer_index.end()) {
                walk.entries.emplace_back(layer->second, depth);
                continue;
            }
            // A referenced sub-list is expanded once in the whole walk. This ends cycles and stops
            // shared lists from multiplying the work.
            if (!walk.visited.insert(*id).second) continue;
        }
        const auto* sublist = resolve_or_self(*context.source, element).as<CompatArray>();
        if (!sublist || sublist->empty()) continue;
        // Stays 0 when the sub-list has no leading string; its first element is then an ordinary
        // entry and must not be skipped.
        std::size_t rest = 0;
        const auto& head = sublist->front();
        if (const auto* label = resolve_or_self(*context.source, head).as<CompatString>()) {
            std::string text;
            if (const auto* label_id = head.as<ObjectId>()) {
                // Many sub-lists can share one label object, so its decoded text is kept by id and
                // decoded once.
                auto [at, inserted] = walk.labels.try_emplace(*label_id);
                if (inserted) at->second = layer_label(*label);
                text = at->second;
            } else {
                text = layer_label(*label);
            }
            walk.entries.emplace_back(std::move(text), depth);
            rest = 1;
        }
        flatten_layer_order(context, *sublist, rest, depth + 1, walk);
    }
}

void read_optional_content(PageLookup& context, const CompatDictionary& catalog, InspectionReport& report) {
    const auto* properties = read_dictionary_entry(context, catalog, "OCProperties");
    // Has to run before read_layer_order(), which drops references to layers that are not yet in
    // the report.
    read_layers(context, properties, report);
    const auto* config = properties ? read_dictionary_entry(context, *properties, "D") : nullptr;
    report.layer_radio_groups = read_radio_groups(context, config);
    report.layer_order = read_layer_order(context, config, report);
}

}  // namespace leafmill::inspect
