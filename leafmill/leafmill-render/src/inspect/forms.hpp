#pragma once
// The form step of the inspection: fields from the form's Fields and from stray widgets on the
// pages, the JavaScript flag they imply, and whether an XFA form needs an XFA engine to show.
#include "inspect/page_lookup.hpp"

namespace leafmill::inspect {

void read_forms(PageLookup& context, const CompatDictionary& catalog, InspectionReport& report);

}  // namespace leafmill::inspect
