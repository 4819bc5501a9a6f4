#pragma once
// Writing a whole buffer to a file descriptor.
#include <string_view>

#include "core/result.hpp"

namespace tw {

// Writes every byte, retrying interrupted and partial writes; fails with the system's text.
Status write_all(int fd, std::string_view bytes);

}  // namespace tw
