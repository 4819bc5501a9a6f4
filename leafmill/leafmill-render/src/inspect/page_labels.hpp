#pragma once
// Page labels from the catalog's number tree: every covered page labelled, or (after one warning)
// none changed.
#include "inspect/object_source.hpp"
#include "leafmill/inspect/report.hpp"

namespace leafmill::inspect {

void read_page_labels(const ObjectSource& source, const CompatDictionary& catalog, InspectionReport& report);

}  // namespace leafmill::inspect
