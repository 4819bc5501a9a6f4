#pragma once
#include <span>
#include <string_view>

#include "core/command.hpp"

namespace tw {

struct CatalogEntry {
  std::string_view name;
  Mode mode;
};

// All 378 command names, sorted.
std::span<const CatalogEntry> command_catalog();

}  // namespace tw
