#pragma once
// Reading a whole file into memory in one buffer, with the system's text for a failure.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>

#include "core/os_error.hpp"
#include "core/own_files.hpp"
#include "core/result.hpp"

namespace tw {

// The open file's bytes (from its current position on) in a `Buffer` of bytes (std::string,
// std::vector<std::uint8_t>), or the system's error text; "too large" as soon as it holds more than
// `max_bytes`, so such a file is never read in full.
template <class Buffer>
Result<Buffer> read_whole_open_file(const RegularFile& file,
                                    std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max()) {
  const int fd = file.handle.get();
  Buffer bytes;
  // One allocation; a file that grows while read still ends up whole.
  const auto size = static_cast<std::uint64_t>(file.info.st_size);
  if (size > 0 && size <= max_bytes) bytes.reserve(static_cast<std::size_t>(size));
  char block[65'536];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(os_error_text(errno));
    if (got == 0) break;
    if (bytes.size() + static_cast<std::uint64_t>(got) > max_bytes) return fail("too large");
    bytes.insert(bytes.end(), block, block + got);
  }
  return bytes;
}

// The same for the file at `path`: only a regular file is read, and a link at its last name only
// when `last` allows it (open_regular_file).
template <class Buffer>
Result<Buffer> read_whole_file(const std::filesystem::path& path,
                               std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max(),
                               LastName last = LastName::NoLink) {
  auto file = open_regular_file(path, last);
  if (!file) return fail(std::move(file.error()));
  return read_whole_open_file<Buffer>(*file, max_bytes);
}

}  // namespace tw
