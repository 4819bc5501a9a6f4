/*
 * Answers reads of local files, as a range of the bytes or as base64 of all of them. Both
 * functions look the path up first and then read through the file that lookup opened, so size and
 * bytes belong to the same open file.
 */
#include "api/downloads/cached_reads.hpp"

#include <algorithm>
#include <span>

#include "api/downloads/range_fetch.hpp"
#include "core/app_data_paths.hpp"
#include "core/encoding.hpp"
#include "core/own_files.hpp"
#include "core/whole_file.hpp"

namespace tw::downloads {

Result<std::vector<std::uint8_t>> read_cached_range(std::string_view path, std::uint64_t start, std::uint64_t len) {
  auto found = resolve_in_app_data(path);
  if (!found) return fail(std::move(found.error()));
  auto size = static_cast<std::uint64_t>(found->file.info.st_size);
  // A start past the end is pulled back to it, so size - s cannot wrap: start 500 in a 300-byte
  // file gives s = 300 and a read of no bytes.
  std::uint64_t s = std::min(start, size);
  auto data = read_at(found->file.handle.get(), s, std::min({size - s, len, kMaxBodyInMemoryBytes}));
  if (!data) return fail(std::move(data.error()));
  return range_reply(size, *data);
}

Result<std::string> read_cached_bytes(std::string_view path) {
  auto found = resolve_in_app_data_only(path);
  if (!found) return fail(std::move(found.error()));
  auto data = read_whole_open_file<std::string>(found->file, kMaxOneReplyFileBytes);
  if (!data) return fail(std::move(data.error()));
  return answer_allocation_failure([&]() -> Result<std::string> {
    return base64_encode(std::span(reinterpret_cast<const unsigned char*>(data->data()), data->size()));
  });
}

}  // namespace tw::downloads
