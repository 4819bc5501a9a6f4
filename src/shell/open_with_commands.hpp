#pragma once
#include <span>

#include "core/command.hpp"

namespace tw {

// open_with_take, open_with_read, open_with_suggest and open_with_upload: the files handed over by
// "open with", which the page may read, place and upload although they lie outside its folders.
std::span<const CommandDef> open_with_commands();

}  // namespace tw
