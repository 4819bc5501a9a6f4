#pragma once
// One byte range of a remote file for the page, as a RangeReply: the file's total size as 8 bytes
// little-endian, then the data. Served through a registered shared download of the file (waiting
// briefly for parts it is fetching, fetching and filling in the missing ones) or fetched directly.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/limits.hpp"
#include "core/result.hpp"

namespace tw::downloads {

// The total in front of the data.
std::vector<std::uint8_t> range_reply(std::uint64_t total, std::string_view data);

// Up to min(len, 64 MiB) bytes from `start` on.
Result<std::vector<std::uint8_t>> fetch_range(std::string_view url, std::uint64_t start, std::uint64_t len);

// Up to `count` bytes of the file from `offset` on (fewer at its end).
Result<std::string> read_at_offset(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t count);

// Test seam: how long a call waits for parts the download is fetching (60 s).
void set_range_wait_limit_for_test(std::chrono::milliseconds limit);

}  // namespace tw::downloads
