#pragma once
// A whole file's bytes, read in one go.
#include <filesystem>
#include <optional>

#include "weft-stream-codecs/step_result.hpp"

namespace weft {

// Nothing when the file cannot be opened or read.
std::optional<Bytes> read_file_bytes(const std::filesystem::path& path);

}  // namespace weft
