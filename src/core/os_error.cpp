/*
 * Words an errno value as text, restoring errno because strerror and the formatting may change it.
 */
#include "core/os_error.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace tw {

std::string os_error_text(int code) {
  const int saved = errno;
  std::string text = fmt::format("{} (os error {})", std::strerror(code), code);
  errno = saved;
  return text;
}

}  // namespace tw
