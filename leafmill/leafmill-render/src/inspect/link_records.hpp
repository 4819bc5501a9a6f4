#pragma once
// Link annotations as link records: target, JavaScript source within its limits, kept quads.
#include <unordered_map>
#include <unordered_set>

#include "inspect/page_lookup.hpp"
#include "inspect/stream_decode.hpp"

namespace leafmill::inspect {

inline constexpr std::uint64_t kMaxLinkJavaScriptBytes = 4'194'304;
inline constexpr std::size_t kMaxLinkQuadEntries = 8192;

// What the links of one document share: the JavaScript allowance, each JavaScript stream decoded
// once, and the quad arrays that did not fit the text budget.
struct LinkWalk {
    std::uint64_t javascript_budget = kMaxLinkJavaScriptBytes;
    std::unordered_set<const CompatStream*> failed_streams;
    std::unordered_map<const CompatStream*, std::string> stream_sources;
    bool warned = false;
    IdSet quads_over_budget;
};

void add_link_record(const PageLookup& context, const CompatDictionary& link, AnnotationLocation location,
                     InspectionReport& report, std::uint64_t& budget, LinkWalk& walk);

}  // namespace leafmill::inspect
