#pragma once
// The structure inspection: fills a report through a page lookup, topic by topic.
#include "inspect/page_lookup.hpp"
#include "leafmill/inspect/report.hpp"

namespace leafmill::inspect {

inline constexpr std::size_t kMaxCustomMetadata = 256;
inline constexpr std::size_t kMaxUriBaseBytes = 8192;

// Fills `report` in place; a catalog that cannot be read ends it early (not visible to the caller).
void inspect_document(PageLookup& context, InspectionReport& report);

}  // namespace leafmill::inspect
