/*
 * Passes the view to write(2) until it is empty, dropping the accepted prefix each time, so a
 * partial write resumes at the first unwritten byte.
 */
#include "core/write_all.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/os_error.hpp"

namespace tw {

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace tw
