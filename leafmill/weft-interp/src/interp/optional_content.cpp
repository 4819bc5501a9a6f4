/*
 * Turns a document's default optional-content configuration into a set of hidden groups, then
 * answers visibility questions against that set. The configuration has to be read first, since the
 * visibility check takes the set as given. A plain group is looked up by its reference; a
 * membership dictionary is judged by its expression if it has one that resolves, otherwise by its
 * policy over the listed groups. A value that leads to no dictionary counts as visible.
 */
#include "interp/optional_content.hpp"

#include <algorithm>

namespace weft {
namespace {

// The generation takes the low 16 bits: object 12 generation 0 becomes 12 * 65536 = 786432, and
// generation 1 of it 786433.
constexpr std::uint64_t group_key(ObjectId id) { return std::uint64_t(id.number) << 16 | id.generation; }
constexpr int kMaxExpressionDepth = 32;

void collect_ids(const ObjectRef& array, std::unordered_set<std::uint64_t>& out, bool insert) {
    const auto* items = array ? array->as<PdfArray>() : nullptr;
    if (!items) return;
    for (const auto& item : *items)
        if (const auto* id = item.as<ObjectId>()) {
            if (insert) out.insert(group_key(*id));
            else out.erase(group_key(*id));
        }
}

bool group_visible(const OptionalContentConfig& config, const PdfObject& value) {
    const auto* id = value.as<ObjectId>();
    return !id || !config.hidden_groups.contains(group_key(*id));
}

bool expression_visible(const ObjectSource& source, const OptionalContentConfig& config, const ObjectRef& holder,
                        const PdfObject& value, int depth) {
    if (depth > kMaxExpressionDepth) return true;
    const auto resolved = resolve(source, alias(holder, value));
    const auto* items = resolved ? resolved->as<PdfArray>() : nullptr;
    // Passes the unresolved value on, because a group is known by its reference, which the
    // resolved dictionary does not give.
    if (!items) return group_visible(config, value);
    if (items->empty()) return true;
    const auto op = name_text(&(*items)[0]);
    if (op == "Not") return items->size() < 2 || !expression_visible(source, config, resolved, (*items)[1], depth + 1);
    // An operator other than Not and And is evaluated as Or. Both stop at the first operand that
    // settles the result; without operands And gives true and Or false.
    const bool is_and = op == "And";
    for (std::size_t i = 1; i < items->size(); ++i) {
        const bool visible = expression_visible(source, config, resolved, (*items)[i], depth + 1);
        if (is_and && !visible) return false;
        if (!is_and && visible) return true;
    }
    return is_and;
}

}  // namespace

OptionalContentConfig read_optional_content(const ObjectSource& source, const ObjectRef& catalog) {
    OptionalContentConfig config;
    const auto properties = entry(source, catalog, "OCProperties");
    const auto defaults = entry(source, properties, "D");
    if (!defaults) return config;
    // With base state OFF the listed groups all start hidden and the ON list then takes some out,
    // so these two calls must keep their order.
    if (is_name(entry(source, defaults, "BaseState").get(), "OFF")) {
        collect_ids(entry(source, properties, "OCGs"), config.hidden_groups, true);
        collect_ids(entry(source, defaults, "ON"), config.hidden_groups, false);
    } else {
        collect_ids(entry(source, defaults, "OFF"), config.hidden_groups, true);
    }
    return config;
}

bool optional_content_visible(const ObjectSource& source, const OptionalContentConfig& config, const ObjectRef& holder,
                              const PdfObject& value, int depth) {
    if (depth > kMaxExpressionDepth) return true;
    const auto resolved = resolve(source, alias(holder, value));
    if (!dictionary_of(resolved.get())) return true;
    if (!is_name(entry(source, resolved, "Type").get(), "OCMD")) return group_visible(config, value);
    if (const auto* ve = dictionary_of(resolved.get())->get("VE"))
        if (resolve(source, alias(resolved, *ve))) return expression_visible(source, config, resolved, *ve, depth + 1);
    const auto* groups_value = dictionary_of(resolved.get())->get("OCGs");
    if (!groups_value) return true;
    const auto groups = resolve(source, alias(resolved, *groups_value));
    std::vector<bool> states;
    if (const auto* items = groups ? groups->as<PdfArray>() : nullptr) {
        for (const auto& item : *items) states.push_back(group_visible(config, item));
    } else {
        states.push_back(group_visible(config, *groups_value));
    }
    if (states.empty()) return true;
    // With three groups of which one is hidden, `on` is 2: AllOn fails, AnyOff holds, AllOff
    // fails, and a missing or unknown policy, which needs one visible group, holds.
    const auto policy = name_text(entry(source, resolved, "P").get());
    const auto on = std::count(states.begin(), states.end(), true);
    if (policy == "AllOn") return on == static_cast<long>(states.size());
    if (policy == "AnyOff") return on < static_cast<long>(states.size());
    if (policy == "AllOff") return on == 0;
    return on > 0;
}

}  // namespace weft
