#pragma once
// One large outside file (a textbook) fetched in ranged parts into a working file of its full size.
// Its progress lives in a shared record that a process-wide registry finds by URL, so range readers
// can use the parts already there and fill parts themselves while the download runs. Every download
// starts from the first byte.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/poison.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"

namespace tw::downloads {

inline constexpr std::uint64_t kSharedPartSize = 262144;
inline constexpr std::uint64_t kSharedRunParts = 8;
inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

// Everything below `lock` is read and written under it; the registry's lock is never held with it.
struct SharedDownload {
  PoisonableMutex lock;
  std::string url;
  std::vector<std::uint8_t> done;       // per part: its bytes are in the working file
  std::vector<std::uint8_t> in_flight;  // per part: the downloader's current request covers it
  std::filesystem::path part_path;
  std::optional<std::filesystem::path> final_path;  // set once the working file was renamed
  std::uint64_t total = 0;
};

// The URL up to its first "?": URLs that differ only in their query share one entry (and one cache file).
std::string inflight_key(std::string_view url);
// The registered record for the URL, if any (for readers; the registry lock is released on return).
std::shared_ptr<SharedDownload> inflight_find(std::string_view url);
// Drops the URL's entry; nothing when the registry's lock is poisoned.
void inflight_remove(std::string_view url);

// The total of a Content-Range value: the text after its last "/" (the whole value without one),
// trimmed, an optional "+" and decimal digits that fit 64 bits; none for "*" and anything else.
std::optional<std::uint64_t> content_range_total(std::string_view value);

struct ProbedSize {
  std::uint64_t total = 0;
  std::string etag;  // as sent (quotes, W/), "" when none or not visible ASCII
};
// GET with "Range: bytes=0-0" (10 s), body unread: the total from a 206's Content-Range or a 200's
// length. None when the size is unknown or the status is another; an error only when nothing came back.
Result<std::optional<ProbedSize>> probe_range(std::string_view url);

// One ranged GET of bytes first..last (inclusive, 300 s) that must answer 206 with exactly that many
// bytes: "range fetch failed (STATUS)", "short range reply". With a strong `if_range` entity tag the
// request carries If-Range, so a file that changed answers 200 and fails instead of being stitched in.
Result<std::string> fetch_range_part(std::string_view url, std::uint64_t first, std::uint64_t last,
                                     std::string_view if_range = {});
// The same request, its body handed to `sink` piece by piece as it arrives (nothing past `last` is
// handed on), for a caller that writes the bytes where they belong instead of holding them.
Status stream_range_part(std::string_view url, std::uint64_t first, std::uint64_t last, std::string_view if_range,
                         const net::BodySink& sink);

// Writes into an existing file at `offset` (never creates or truncates it).
Status write_at_offset(const std::filesystem::path& path, std::uint64_t offset, std::string_view bytes);

// Downloads `url` (`total` bytes) into `final_path` through its working file (extension "part"),
// registered for readers while it runs; progress events under `key`, the last one at the rename. A
// failure removes the entry and the working file. `etag` is the probe's entity tag, sent as If-Range.
Status download_shared_file(std::string_view url, const std::filesystem::path& final_path, std::uint64_t total,
                            const std::string& key, std::string_view etag = {});

}  // namespace tw::downloads
