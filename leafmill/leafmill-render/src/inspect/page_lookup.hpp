#pragma once
// The inspection context: pages in order, named destinations, the shared text budget and caches;
// and turning destination values into a page index and a view.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "inspect/object_source.hpp"
#include "leafmill/inspect/report.hpp"

namespace leafmill::inspect {

inline constexpr std::uint64_t kMaxLookupTextBytes = 67'108'864;
inline constexpr std::uint64_t kMaxNamedDestinationKeyBytes = 16'777'216;

struct PageLookup {
    std::vector<ObjectId> page_ids;
    const ObjectSource* source = nullptr;
    IdMap<std::uint64_t> page_index_map;
    std::unordered_map<std::string, const CompatObject*> named_destinations;
    // Filled once, on first use, by the form-field inspection.
    std::optional<IdMap<std::uint64_t>> annotation_pages;
    std::uint64_t text_budget = kMaxLookupTextBytes;
    // Filled once, on first use, by the form-field inspection: widget parents to their widgets.
    std::optional<IdMap<ObjectId>> widget_by_parent;
    bool javascript_seen = false;
};

PageLookup build_page_lookup(const ObjectSource& source);

std::optional<ResolvedDestination> resolve_destination(const PageLookup& lookup, const CompatObject& value,
                                                       std::uint32_t depth = 0);
std::optional<std::uint64_t> page_index_of(const PageLookup& lookup, const CompatObject& value);
DestinationView parse_destination_view(const std::optional<std::string_view>& name,
                                       const std::vector<std::optional<float>>& operands);

}  // namespace leafmill::inspect
