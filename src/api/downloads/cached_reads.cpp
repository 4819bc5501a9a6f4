#include "api/downloads/cached_reads.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <span>

#include "api/downloads/range_fetch.hpp"
#include "core/app_data_paths.hpp"
#include "core/encoding.hpp"
#include "platform/os_error.hpp"

namespace tw::downloads {

Result<std::vector<std::uint8_t>> read_cached_range(std::string_view path, std::uint64_t start, std::uint64_t len) {
  auto resolved = resolve_in_app_data(path);
  if (!resolved) return fail(std::move(resolved.error()));
  struct stat st {};
  if (::stat(resolved->c_str(), &st) != 0) return fail(platform::os_error_text(errno));
  auto size = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t s = std::min(start, size);
  auto data = read_at_offset(*resolved, s, std::min({size - s, len, kMaxRangeBytes}));
  if (!data) return fail(std::move(data.error()));
  return range_reply(size, *data);
}

Result<std::string> read_cached_bytes(std::string_view path) {
  auto resolved = resolve_in_app_data_only(path);
  if (!resolved) return fail(std::move(resolved.error()));
  struct stat st {};
  if (::stat(resolved->c_str(), &st) != 0) return fail(platform::os_error_text(errno));
  auto data = read_at_offset(*resolved, 0, static_cast<std::uint64_t>(st.st_size));
  if (!data) return fail(std::move(data.error()));
  return base64_encode(std::span(reinterpret_cast<const unsigned char*>(data->data()), data->size()));
}

}  // namespace tw::downloads
