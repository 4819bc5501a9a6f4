#pragma once
// A whole file's bytes, read in one go.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "weft-stream-codecs/step_result.hpp"

namespace weft {

// Nothing when the file cannot be opened or read.
std::optional<Bytes> read_file_bytes(const std::filesystem::path& path);

// The bytes of the regular file at `path` (links followed), read whole; nothing when it is no
// regular file (a FIFO or a device under the name never blocks the open), cannot be read, or
// holds more than `max_size` bytes.
std::optional<Bytes> read_regular_file(const std::filesystem::path& path, std::uint64_t max_size);

}  // namespace weft
