#pragma once
// Page transitions: how long each page is shown and the effect that brings it in.
#include "inspect/page_lookup.hpp"

namespace leafmill::inspect {

void read_page_transitions(const PageLookup& context, InspectionReport& report);

}  // namespace leafmill::inspect
