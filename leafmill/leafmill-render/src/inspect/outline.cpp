/*
 * Turns the linked outline items (First, Next) into a tree in two passes. walk_outline() lists the
 * items in pre-order with their levels, using an explicit stack, and build_tree() nests that list
 * by level. Each item's target, title, colour and style are read during the walk, so the text and
 * action budgets are spent in reading order. Cycles end at ids already visited, and the item and
 * level limits set the truncated flag.
 */
#include "inspect/outline.hpp"

#include <algorithm>

#include "inspect/value_readers.hpp"

namespace leafmill::inspect {
namespace {

struct FlatItem {
    std::size_t level = 0;
    OutlineItem item;
};

// Dest wins if it resolves; otherwise the action A is tried, so an unusable Dest does not hide a
// working action. A go-to action is stored as a destination, other actions as they are.
void read_target(PageLookup& context, const CompatDictionary& dict, OutlineItem& item, std::uint64_t& budget) {
    if (const auto* dest = dict.get("Dest")) {
        if (auto destination = resolve_destination(context, *dest, 0)) {
            item.destination = std::move(destination);
            return;
        }
    }
    const auto* action = read_dictionary_entry(context, dict, "A");
    if (!action) return;
    // An action without a type but with a D entry is taken as a plain jump to that destination.
    if (!action->has("S")) {
        if (const auto* d = action->get("D")) item.destination = resolve_destination(context, *d, 0);
        return;
    }
    auto summary = read_action(context, *action, budget);
    if (!summary) return;
    if (auto* go_to = std::get_if<ActionGoTo>(&*summary)) item.destination = go_to->destination;
    else item.action = std::move(summary);
}

// Exactly three numbers, clamped; black counts as no colour.
std::optional<RgbColor> read_color(const PageLookup& context, const CompatDictionary& dict) {
    const auto* value = read_entry(context, dict, "C");
    const auto* array = value ? value->as<CompatArray>() : nullptr;
    if (!array || array->size() != 3) return std::nullopt;
    std::array<float, 3> components{};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto number = number_value(resolve_or_self(*context.source, (*array)[i]));
        if (!number) return std::nullopt;
        components[i] = std::clamp(*number, 0.0f, 1.0f);
    }
    if (components == std::array<float, 3>{}) return std::nullopt;
    return RgbColor{components[0], components[1], components[2]};
}

OutlineItem read_item(PageLookup& context, const CompatDictionary& dict, std::uint64_t& budget) {
    OutlineItem item;
    read_target(context, dict, item, budget);
    const auto* count = dict.get("Count");
    // Count is read without following a reference. Zero, a negative number or a missing entry
    // means the item is closed.
    item.open = count && count->as<std::int64_t>() && *count->as<std::int64_t>() >= 1;
    if (auto title = read_budgeted_text(context, dict, "Title", context.text_budget); auto* text = std::get_if<std::string>(&title))
        item.title = std::move(*text);
    item.color = read_color(context, dict);
    if (const auto* flags = read_entry(context, dict, "F"); flags && flags->as<std::int64_t>()) {
        // Only the two lowest bits matter, so narrowing loses nothing: 3 gives italic and bold, 2
        // gives bold alone.
        const auto bits = static_cast<std::uint8_t>(*flags->as<std::int64_t>());
        item.italic = (bits & 1) != 0;
        item.bold = (bits & 2) != 0;
    }
    return item;
}

// Items in pre-order with their levels; the flag says a bound cut the walk short.
std::vector<FlatItem> walk_outline(PageLookup& context, const CompatObject& first, std::uint64_t& budget, bool& truncated) {
    std::vector<FlatItem> flat;
    // One slot per open level, holding the next value to visit there, so the stack size minus one
    // is the current item's level.
    std::vector<const CompatObject*> siblings{&first};
    IdSet visited;
    while (!siblings.empty()) {
        // Taking the value leaves null behind. If the item is a repeat or unreadable, the slot
        // stays null, the next round pops it, and that sibling chain ends.
        const CompatObject* value = std::exchange(siblings.back(), nullptr);
        if (!value) {
            siblings.pop_back();
            continue;
        }
        if (const auto* id = value->as<ObjectId>(); id && !visited.insert(*id).second) continue;
        const auto* dict = dictionary_of(resolve_or_self(*context.source, *value));
        if (!dict) continue;
        // Set only once another readable item is found, so an outline of exactly 10,000 items is
        // not reported as truncated.
        if (flat.size() >= kMaxOutlineItems) {
            truncated = true;
            break;
        }
        // Next must be stored, and the level taken, before a child is pushed, because the push
        // changes which slot is on top.
        siblings.back() = dict->get("Next");
        const std::size_t level = siblings.size() - 1;
        OutlineItem item = read_item(context, *dict, budget);
        if (const auto* child = dict->get("First")) {
            // Children below the level limit are left out, but the walk goes on with the remaining
            // siblings.
            if (siblings.size() >= kMaxOutlineLevels) truncated = true;
            else siblings.push_back(child);
        }
        flat.push_back({level, std::move(item)});
    }
    return flat;
}

std::vector<OutlineItem> build_tree(std::vector<FlatItem> flat) {
    std::vector<OutlineItem> roots;
    // The chain of ancestors still taking children. For items A, B, C, D at levels 0, 1, 1, 0, C
    // closes B into A, then D closes C into A and A into the roots.
    std::vector<FlatItem> open;
    const auto close_top = [&] {
        FlatItem top = std::move(open.back());
        open.pop_back();
        (open.empty() ? roots : open.back().item.children).push_back(std::move(top.item));
    };
    for (auto& entry : flat) {
        while (!open.empty() && open.back().level >= entry.level) close_top();
        open.push_back(std::move(entry));
    }
    while (!open.empty()) close_top();
    return roots;
}

}  // namespace

void read_outline(PageLookup& context, const CompatDictionary& catalog, InspectionReport& report, std::uint64_t& budget) {
    const auto* outlines = read_dictionary_entry(context, catalog, "Outlines");
    const auto* first = outlines ? outlines->get("First") : nullptr;
    if (!first) return;
    bool truncated = false;
    report.outline = build_tree(walk_outline(context, *first, budget, truncated));
    report.outline_truncated = truncated;
}

}  // namespace leafmill::inspect
