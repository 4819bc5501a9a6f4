#pragma once
// Optional-content visibility by the document's default configuration.
#include <cstdint>
#include <unordered_set>

#include "objects/object_source.hpp"

namespace weft {

struct OptionalContentConfig {
    std::unordered_set<std::uint64_t> hidden_groups;  // object number << 16 | generation
};

OptionalContentConfig read_optional_content(const ObjectSource& source, const ObjectRef& catalog);

// Whether content tagged with `value` (a group or membership dictionary, usually by reference,
// living in `holder`) is visible. Anything that is not a group or membership dictionary is.
bool optional_content_visible(const ObjectSource& source, const OptionalContentConfig& config, const ObjectRef& holder,
                              const PdfObject& value, int depth = 0);

}  // namespace weft
