#pragma once
#include <span>
#include <string_view>

#include "core/command.hpp"

namespace tw {

struct CatalogEntry {
  std::string_view name;
  Mode mode;
};

// Every command name with its mode, sorted by name.
std::span<const CatalogEntry> command_catalog();

}  // namespace tw
