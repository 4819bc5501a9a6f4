#pragma once
// Layers: each group with its default visibility, the radio-button groups, and the order tree a
// layer panel shows, all within fixed bounds.
#include "inspect/page_lookup.hpp"

namespace leafmill::inspect {

inline constexpr std::size_t kMaxLayerOrderEntries = 4096;
inline constexpr std::uint64_t kMaxLayerOrderDepth = 32;
inline constexpr std::size_t kMaxLayerLabelCharacters = 256;

void read_optional_content(PageLookup& context, const CompatDictionary& catalog, InspectionReport& report);

struct LayerOrderWalk {
    IdMap<std::uint64_t> layer_index;
    IdSet visited;
    IdMap<std::string> labels;
    std::vector<LayerOrderEntry> entries;
};
// Appends the entries of a slice of Order elements, a sub-list's label at its parent's depth.
void flatten_layer_order(const PageLookup& context, const CompatArray& elements, std::size_t first, std::uint64_t depth,
                         LayerOrderWalk& walk);

}  // namespace leafmill::inspect
