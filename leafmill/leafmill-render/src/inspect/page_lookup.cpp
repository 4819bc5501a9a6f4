/*
 * Builds the shared lookup for pages and named destinations, and resolves destination values
 * against it. build_page_lookup indexes page ids and flattens the name tree under the catalog's
 * Names and Dests into a map of borrowed pointers, so the source must outlive the lookup.
 * resolve_destination then follows names and D entries until it reaches an array, whose first
 * element gives the page and whose remainder goes to parse_destination_view. Malformed input
 * yields an empty result or an unspecified view, not an error.
 */
#include "inspect/page_lookup.hpp"

#include <cmath>

#include "render_limits.hpp"

namespace leafmill::inspect {
namespace {

// Ends chains of names or D entries that lead back to themselves, which resolve_destination does
// not otherwise detect.
constexpr std::uint32_t kMaxDestinationDepth = 8;

// A dictionary, or a stream's dictionary, after following references.
const CompatDictionary* read_dictionary(const ObjectSource& source, const CompatObject* value) {
    return value ? dictionary_of(resolve_or_self(source, *value)) : nullptr;
}

// Collects the name tree depth first into the lookup. The visited set and key budget are shared by
// the whole walk, so cycles end and the total size of stored keys is bounded.
struct NameTreeWalk {
    PageLookup& lookup;
    std::unordered_set<const CompatDictionary*> visited;
    std::uint64_t key_budget = kMaxNamedDestinationKeyBytes;

    void walk(const CompatDictionary& node, std::uint32_t depth) {
        // A node that is too deep or already seen is skipped quietly, and names found elsewhere
        // are kept.
        if (depth > kMaxNameOrNumberTreeDepth || !visited.insert(&node).second) return;
        const auto& source = *lookup.source;
        if (const auto* names_entry = node.get("Names")) {
            if (const auto* names = resolve_or_self(source, *names_entry).as<CompatArray>()) {
                for (std::size_t i = 0; i + 1 < names->size(); i += 2) {
                    const auto& key = resolve_or_self(source, (*names)[i]);
                    const Bytes* bytes = nullptr;
                    if (const auto* name = key.as<CompatName>()) bytes = &name->bytes;
                    if (const auto* string = key.as<CompatString>()) bytes = &string->bytes;
                    // A key that does not fit is passed over without stopping, so shorter keys
                    // after it can still be stored.
                    if (!bytes || bytes->size() > key_budget) continue;
                    key_budget -= bytes->size();
                    // The first occurrence of a key wins. The value is kept as a pointer into the
                    // source's array and is not resolved until resolve_destination needs it.
                    lookup.named_destinations.try_emplace(std::string(bytes_text(*bytes)), &(*names)[i + 1]);
                }
            }
        }
        if (const auto* kids_entry = node.get("Kids")) {
            if (const auto* kids = resolve_or_self(source, *kids_entry).as<CompatArray>())
                for (const auto& kid : *kids)
                    if (const auto* dict = dictionary_of(resolve_or_self(source, kid))) walk(*dict, depth + 1);
        }
    }
};

std::optional<float> finite(const std::optional<float>& value) {
    return value && std::isfinite(*value) ? value : std::nullopt;
}

// Lets the view parser treat an operand missing from the end like one that was not a number.
std::optional<float> operand(const std::vector<std::optional<float>>& operands, std::size_t i) {
    return i < operands.size() ? operands[i] : std::nullopt;
}

}  // namespace

PageLookup build_page_lookup(const ObjectSource& source) {
    PageLookup lookup;
    lookup.source = &source;
    lookup.page_ids = source.page_ids();
    lookup.page_index_map.reserve(lookup.page_ids.size());
    // Should an id occur twice in the page list, the later index replaces the earlier.
    for (std::size_t i = 0; i < lookup.page_ids.size(); ++i) lookup.page_index_map[lookup.page_ids[i]] = i;
    const auto catalog = source.catalog();
    // Without a catalog the lookup still serves page references; it just holds no named
    // destinations.
    if (!catalog) return lookup;
    const auto* names = read_dictionary(source, (*catalog)->get("Names"));
    const auto* dests = names ? read_dictionary(source, names->get("Dests")) : nullptr;
    if (dests) NameTreeWalk{lookup, {}}.walk(*dests, 0);
    return lookup;
}

// A reference must belong to a known page, but a non-negative integer is returned as it stands,
// with no check against the page count.
std::optional<std::uint64_t> page_index_of(const PageLookup& lookup, const CompatObject& value) {
    if (const auto* ref = value.as<ObjectId>()) {
        const auto found = lookup.page_index_map.find(*ref);
        if (found == lookup.page_index_map.end()) return std::nullopt;
        return found->second;
    }
    if (const auto* integer = value.as<std::int64_t>(); integer && *integer >= 0) return static_cast<std::uint64_t>(*integer);
    return std::nullopt;
}

// Each recursive step passes depth + 1, and a chain deeper than kMaxDestinationDepth gives
// nothing.
std::optional<ResolvedDestination> resolve_destination(const PageLookup& lookup, const CompatObject& value,
                                                       std::uint32_t depth) {
    if (depth > kMaxDestinationDepth) return std::nullopt;
    const auto& source = *lookup.source;
    const auto& v = resolve_or_self(source, value);
    const Bytes* name = nullptr;
    if (const auto* n = v.as<CompatName>()) name = &n->bytes;
    if (const auto* s = v.as<CompatString>()) name = &s->bytes;
    if (name) {
        const auto catalog = source.catalog();
        if (!catalog) return std::nullopt;
        const auto found = lookup.named_destinations.find(std::string(bytes_text(*name)));
        // The name tree takes precedence; the catalog's own Dests dictionary is consulted only for
        // names the tree lacks.
        if (found != lookup.named_destinations.end()) return resolve_destination(lookup, *found->second, depth + 1);
        const auto* dests = read_dictionary(source, (*catalog)->get("Dests"));
        const auto* target = dests ? dests->get(bytes_text(*name)) : nullptr;
        if (!target) return std::nullopt;
        return resolve_destination(lookup, *target, depth + 1);
    }
    if (const auto* array = v.as<CompatArray>()) {
        if (array->empty()) return std::nullopt;
        // The element is passed unresolved, because the reference itself identifies the page;
        // following it would give the page's dictionary, which page_index_of cannot match.
        const auto page = page_index_of(lookup, array->front());
        if (!page) return std::nullopt;
        std::optional<std::string_view> view_name;
        if (array->size() >= 2)
            if (const auto* n = resolve_or_self(source, (*array)[1]).as<CompatName>()) view_name = bytes_text(n->bytes);
        std::vector<std::optional<float>> operands;
        // At most four operands are read. One that is not a number is stored as empty rather than
        // left out, so those after it keep their positions.
        for (std::size_t i = 2; i < array->size() && i < 6; ++i) {
            const auto& element = resolve_or_self(source, (*array)[i]);
            if (const auto* integer = element.as<std::int64_t>()) {
                operands.emplace_back(static_cast<float>(*integer));
            } else if (const auto* real = element.as<float>()) {
                operands.emplace_back(*real);
            } else {
                operands.emplace_back(std::nullopt);
            }
        }
        return ResolvedDestination{*page, parse_destination_view(view_name, operands)};
    }
    if (const auto* dict = v.as<CompatDictionary>()) {
        const auto* d = dict->get("D");
        if (!d) return std::nullopt;
        return resolve_destination(lookup, *d, depth + 1);
    }
    return std::nullopt;
}

// Operands that are missing or not finite become empty in the view. An unknown name, or none,
// gives ViewUnspecified.
DestinationView parse_destination_view(const std::optional<std::string_view>& name,
                                       const std::vector<std::optional<float>>& operands) {
    if (!name) return ViewUnspecified{};
    if (*name == "XYZ") {
        auto zoom = finite(operand(operands, 2));
        // A zoom of zero or less counts as not given.
        if (zoom && !(*zoom > 0)) zoom.reset();
        return ViewXyz{finite(operand(operands, 0)), finite(operand(operands, 1)), zoom};
    }
    if (*name == "Fit" || *name == "FitB") return ViewFit{};
    if (*name == "FitH" || *name == "FitBH") return ViewFitH{finite(operand(operands, 0))};
    if (*name == "FitV" || *name == "FitBV") return ViewFitV{finite(operand(operands, 0))};
    if (*name == "FitR") {
        const auto a = finite(operand(operands, 0)), b = finite(operand(operands, 1));
        const auto c = finite(operand(operands, 2)), d = finite(operand(operands, 3));
        // A rectangle needs all four sides, so one missing operand drops the whole view.
        if (!a || !b || !c || !d) return ViewUnspecified{};
        // Opposite corners may come in either order: 300 700 100 500 becomes left 100, bottom 500,
        // right 300, top 700.
        return ViewFitR{std::min(*a, *c), std::min(*b, *d), std::max(*a, *c), std::max(*b, *d)};
    }
    return ViewUnspecified{};
}

}  // namespace leafmill::inspect
