#pragma once
// The texts of the system notification about newly found files, with their placeholders.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "auto_import/found_list.hpp"

namespace tw::auto_import {

struct Copy {
  std::string title;      // one file
  std::string body;
  std::string titleMany;  // several files
  std::string bodyMany;
  bool operator==(const Copy&) const = default;
};

// The texts used while none were given.
Copy builtin_toast_copy();

// The process's texts given by the interface (none at start; nothing clears them).
void set_toast_copy(Copy copy);
// The given texts, or the built-in ones.
Copy current_toast_copy();

// Replaces {{name}}, then {{course}}, then {{module}} (from `first`), then {{count}}, each pass over
// the result of the one before.
std::string fill_toast_template(std::size_t count, std::string_view text, const Found& first);

}  // namespace tw::auto_import
