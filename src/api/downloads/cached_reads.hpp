#pragma once
// Local files the page reads back: cached documents and textbooks in the application data folder
// (and, for ranges, files opened with the program).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tw::downloads {

// A RangeReply of the file: its size, then up to min(len, 64 MiB) bytes from min(start, size) on.
Result<std::vector<std::uint8_t>> read_cached_range(std::string_view path, std::uint64_t start, std::uint64_t len);
// The whole file in standard base64; files in the application data folder only, of at most 64 MiB
// (kMaxOneReplyFileBytes), since the page receives it in one reply.
Result<std::string> read_cached_bytes(std::string_view path);

}  // namespace tw::downloads
