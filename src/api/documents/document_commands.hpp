#pragma once
// The commands of the document upload, staging and library area.
#include <span>

#include "core/command.hpp"

namespace tw::documents {

std::span<const CommandDef> document_commands();

}  // namespace tw::documents
