#pragma once
// Putting a downloaded body on disk: the user's files folder, the temporary name a download writes
// first, the streamed write with progress events, and the plain GET of a storage address.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "net/http_client.hpp"

namespace tw::downloads {

// The current user's files folder, or "files dir not set" before any scope was opened.
Result<std::filesystem::path> files_dir();

// The name a download into `target` writes first: the extension replaced by "part" (42.pdf → 42.part,
// a.tar.gz → a.tar.part), or ".part" appended when there is none (42 → 42.part, .cache → .cache.part).
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

// The most one downloaded file may hold: a declared size above it is refused before anything is
// written, and a body that grows past it is stopped and its temporary file removed.
inline constexpr std::uint64_t kMaxDownloadBytes = std::uint64_t{2} << 30;

// "the file is larger than the download limit of N bytes" when `declared` exceeds the limit.
Status check_download_size(std::uint64_t declared);

// Progress events of one download come at most this often.
inline constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// One `file-download-progress` event {key, done, total}; nothing without a key or a host.
void emit_download_progress(const std::optional<std::string>& key, std::uint64_t total, std::uint64_t done);

// Streams the unread body of `reply` into the temporary file (created anew, whatever stood at its
// name) in blocks of up to 1 MiB and renames it over `target`, so `target` is never incomplete and an
// older file there stays until the new one is whole. With a key: one event at 0, one at most every
// 100 ms while reading, one closing event before the rename. A body over the download limit leaves no
// temporary file; on any other failure the temporary file keeps what arrived. The target's folder
// must exist.
Status download_to_file(net::HttpResponse& reply, const std::filesystem::path& target,
                        const std::optional<std::string>& key);

// A plain GET of a storage address: no service headers, no token, `timeout` bounding the whole
// transfer. A status outside 200-299 gives "FAILURE (STATUS)" with the body unread; a send that fails
// gives the HTTP client's description.
Result<net::HttpResponse> fetch_storage(std::string_view url, std::chrono::seconds timeout,
                                        std::string_view failure = "download failed");

// Test seam: the download limit (kMaxDownloadBytes unless set).
void set_download_limit_for_test(std::uint64_t bytes);

}  // namespace tw::downloads
