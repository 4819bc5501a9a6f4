#pragma once
// Reading a whole file into memory in one buffer, with the system's text for a failure.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>

#include "core/os_error.hpp"
#include "core/result.hpp"

namespace tw {

// The file's bytes in a `Buffer` of bytes (std::string, std::vector<std::uint8_t>), or the system's
// error text; "too large" as soon as it holds more than `max_bytes`, so such a file is never read in
// full.
template <class Buffer>
Result<Buffer> read_whole_file(const std::filesystem::path& path,
                               std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max()) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(os_error_text(errno));
  Buffer bytes;
  // One allocation for a regular file; a file that grows while read still ends up whole.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) <= max_bytes)
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  char block[65'536];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      return fail(os_error_text(error));
    }
    if (got == 0) break;
    if (bytes.size() + static_cast<std::uint64_t>(got) > max_bytes) {
      ::close(fd);
      return fail("too large");
    }
    bytes.insert(bytes.end(), block, block + got);
  }
  ::close(fd);
  return bytes;
}

}  // namespace tw
