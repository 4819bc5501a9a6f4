#pragma once
// Every page's annotations: collected once each, turned into annotation, link and attachment
// records, then ordered with their reply threads checked.
#include "inspect/page_lookup.hpp"

namespace leafmill::inspect {

void inspect_annotations(PageLookup& context, InspectionReport& report, std::uint64_t& budget);

// Orders the records by page and top edge, drops broken reply links and hands a Caret's text to
// the StrikeOut at the root of its group.
void order_annotations(std::vector<AnnotationRecord>& records);

}  // namespace leafmill::inspect
