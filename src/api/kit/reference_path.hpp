#pragma once
// The service path of a generated reference (mind map, glossary, ...) of a module.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tw::api {

// "/modules/{moduleId}/{kind}" with the module id percent-encoded, for the five reference kinds
// (mindmap glossary practice cheatsheet lessonplan, exact case); "invalid reference kind: KIND" otherwise.
Result<std::string> reference_kind_path(std::string_view module_id, std::string_view kind);

}  // namespace tw::api
