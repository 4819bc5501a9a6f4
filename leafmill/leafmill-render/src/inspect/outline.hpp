#pragma once
// The document outline as a tree, walked without recursion and within fixed bounds.
#include "inspect/page_lookup.hpp"

namespace leafmill::inspect {

inline constexpr std::size_t kMaxOutlineItems = 10'000;
inline constexpr std::size_t kMaxOutlineLevels = 33;

// Titles are charged to the lookup's text budget, actions to `budget`.
void read_outline(PageLookup& context, const CompatDictionary& catalog, InspectionReport& report, std::uint64_t& budget);

}  // namespace leafmill::inspect
