#pragma once
// Attachment records from file specifications: the embedded files of the name tree and the files
// of file attachment annotations share the size, name and description rules.
#include "inspect/page_lookup.hpp"

namespace leafmill::inspect {

// Size, name (empty when unreadable: the caller supplies its fallback), description and the
// description key of a file specification dictionary; texts charged to `budget`.
Attachment read_file_specification(const PageLookup& context, const CompatDictionary& spec, std::uint64_t& budget);

// The attachment of a file attachment annotation; none without an FS entry.
void add_annotation_attachment(const PageLookup& context, const CompatDictionary& annotation, AnnotationLocation location,
                               InspectionReport& report, std::uint64_t& budget);

}  // namespace leafmill::inspect
