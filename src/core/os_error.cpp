#include "core/os_error.hpp"

#include <cstring>
#include <fmt/format.h>

namespace tw {

std::string os_error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

}  // namespace tw
