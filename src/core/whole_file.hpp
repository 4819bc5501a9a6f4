#pragma once
// Reading a whole file into memory in one buffer, with the system's text for a failure.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/allocation_failure.hpp"
#include "core/limits.hpp"
#include "core/os_error.hpp"
#include "core/own_files.hpp"
#include "core/result.hpp"

namespace tw {

// The most bytes a whole-file read takes, and the text it refuses a larger file with.
struct ReadCeiling {
  constexpr ReadCeiling(std::uint64_t max, std::string_view refusal_text = "too large")
      : max_bytes(max), refusal(refusal_text) {}
  std::uint64_t max_bytes;
  std::string_view refusal;
};

// Small files of the data folder: addresses, ids, settings, side files.
inline constexpr ReadCeiling kMaxDataFileBytes{std::uint64_t{16} << 20, "the file is larger than 16 MiB"};
// A file the page receives whole in one reply.
inline constexpr ReadCeiling kMaxOneReplyFileBytes{kMaxBodyInMemoryBytes, "the file is larger than 64 MiB"};
// A document opened for viewing, held whole in memory while it is open.
inline constexpr ReadCeiling kMaxViewedDocumentBytes{std::uint64_t{1} << 30, "the file is larger than 1 GiB"};

// The open file's bytes (from its current position on) in a `Buffer` of bytes (std::string,
// std::vector<std::uint8_t>), or the system's error text. A file larger than the ceiling is refused
// before anything is allocated, one that grows past it while read as soon as it does; memory that
// cannot be had answers "out of memory".
template <class Buffer>
Result<Buffer> read_whole_open_file(const RegularFile& file, const ReadCeiling& ceiling) {
  const auto size = static_cast<std::uint64_t>(file.info.st_size);
  if (size > ceiling.max_bytes) return fail(std::string(ceiling.refusal));
  return answer_allocation_failure([&]() -> Result<Buffer> {
    const int fd = file.handle.get();
    Buffer bytes;
    // One allocation; a file that grows while read still ends up whole.
    bytes.reserve(static_cast<std::size_t>(size));
    char block[65'536];
    for (;;) {
      const ssize_t got = ::read(fd, block, sizeof block);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail(os_error_text(errno));
      if (got == 0) break;
      if (bytes.size() + static_cast<std::uint64_t>(got) > ceiling.max_bytes) return fail(std::string(ceiling.refusal));
      bytes.insert(bytes.end(), block, block + got);
    }
    return bytes;
  });
}

// The same for the file at `path`: only a regular file is read, and a link at its last name only
// when `last` allows it (open_regular_file).
template <class Buffer>
Result<Buffer> read_whole_file(const std::filesystem::path& path, const ReadCeiling& ceiling,
                               LastName last = LastName::NoLink) {
  auto file = open_regular_file(path, last);
  if (!file) return fail(std::move(file.error()));
  return read_whole_open_file<Buffer>(*file, ceiling);
}

}  // namespace tw
