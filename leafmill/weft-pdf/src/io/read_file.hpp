#pragma once
// A whole file's bytes, read in one go.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "weft-stream-codecs/step_result.hpp"

namespace weft {

// The largest file read whole unless the caller names its own limit: a document stays in memory
// while it is open, so a larger one is refused before anything is allocated for it.
inline constexpr std::uint64_t kMaxWholeFileBytes = std::uint64_t{1} << 30;

// The bytes of the regular file at `path` (links followed), read whole; nothing when it is no
// regular file (a FIFO or a device under the name never blocks the open), cannot be read, or
// holds more than `max_size` bytes.
std::optional<Bytes> read_regular_file(const std::filesystem::path& path, std::uint64_t max_size = kMaxWholeFileBytes);

}  // namespace weft
