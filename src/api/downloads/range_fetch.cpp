/*
 * Answers a byte range of a remote file through a shared download's record or with a request of
 * its own. fetch_range looks the URL up in the registry; given a usable record, settle_window
 * copies what the reader needs out from under the record's lock, and through_download then does
 * its network and file work without holding it. Parts a reader fetches are marked done only after
 * their bytes are in the working file, so the downloader can pass over them. Without a record the
 * bytes come straight from the server and are not stored.
 */
#include "api/downloads/range_fetch.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "api/downloads/document_cache.hpp"
#include "api/downloads/shared_download.hpp"
#include "core/own_files.hpp"
#include "net/http_client.hpp"

namespace tw::downloads {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kDirectTimeout = std::chrono::seconds(120);
// settle_window polls the part flags; this is the pause between two looks, taken with the lock
// released so the downloader can update them.
constexpr auto kWaitStep = std::chrono::milliseconds(15);
std::atomic<long long> wait_limit_ms{60'000};

// What a call learned about the window under the record's lock.
struct Window {
  // s is the start clamped to total, and count is how many bytes can be answered from there: 0 for
  // a start at or past the end.
  std::uint64_t s = 0, count = 0, total = 0;
  std::vector<std::uint64_t> missing;  // parts of the window not done, ascending
  std::string url;
  fs::path part_path;
  std::optional<fs::path> final_path;
};

// A poisoned lock counts as a missing file, which makes fetch_range drop the record and ask the
// server itself.
bool record_file_exists(SharedDownload& d) {
  PoisonGuard guard(d.lock);
  if (guard.poisoned()) return false;
  return path_exists((d.final_path ? *d.final_path : d.part_path).string());
}

// Waits (without the lock) while a missing part of the window is being fetched by the download.
Result<Window> settle_window(SharedDownload& d, std::uint64_t start, std::uint64_t want) {
  auto began = Clock::now();
  for (;;) {
    {
      PoisonGuard guard(d.lock);
      if (guard.poisoned()) return fail(kPoisonedLock);
      Window w;
      w.total = d.total;
      // With total 1,000,000, start 300,000 and want 300,000, s is 300,000 and e is 600,000, so
      // parts 1 and 2 are checked. The window spans at least one byte even when want is 0, which
      // keeps e - 1 from falling below s.
      w.s = std::min(start, d.total);
      std::uint64_t e = std::max(std::min(d.total, w.s + std::max<std::uint64_t>(want, 1)), w.s + 1);
      std::uint64_t parts = d.done.size();
      std::uint64_t first = w.s / kSharedPartSize;
      std::uint64_t last = std::min((e - 1) / kSharedPartSize, parts ? parts - 1 : 0);
      bool fetching = false;
      for (auto i = first; i <= last && i < parts; ++i)
        if (!d.done[i]) {
          w.missing.push_back(i);
          fetching = fetching || d.in_flight[i];
        }
      bool waited_enough = Clock::now() - began >= std::chrono::milliseconds(wait_limit_ms.load());
      // Missing parts that nobody is fetching are no reason to wait, as the caller fetches them.
      // Once the limit has passed, parts still in flight are handed over as missing too, and the
      // reader fetches them alongside the downloader.
      if (!fetching || d.final_path || waited_enough) {
        w.url = d.url;
        w.part_path = d.part_path;
        w.final_path = d.final_path;
        w.count = std::min(d.total - w.s, want);
        return w;
      }
    }
    std::this_thread::sleep_for(kWaitStep);
  }
}

// Call this only after the bytes are written: pick_run passes over done parts and readers take
// them from the file. in_flight is left for finish_run to clear.
void mark_done(SharedDownload& d, std::uint64_t first, std::uint64_t last) {
  PoisonGuard guard(d.lock);
  if (guard.poisoned()) return;
  for (auto i = first; i <= last; ++i) d.done[i] = 1;
}

bool is_finished(SharedDownload& d) {
  PoisonGuard guard(d.lock);
  return !guard.poisoned() && d.final_path.has_value();
}

Result<fs::path> readable_path(SharedDownload& d) {
  PoisonGuard guard(d.lock);
  if (guard.poisoned()) return fail(kPoisonedLock);
  return d.final_path ? *d.final_path : d.part_path;
}

Result<std::vector<std::uint8_t>> through_download(SharedDownload& d, std::uint64_t start, std::uint64_t want) {
  auto window = settle_window(d, start, want);
  if (!window) return fail(std::move(window.error()));
  const Window& w = *window;
  if (w.final_path) {
    auto data = read_at_offset(*w.final_path, w.s, w.count);
    if (!data) return fail(std::move(data.error()));
    return range_reply(w.total, *data);
  }
  if (!w.missing.empty()) {
    // One request runs from the first to the last missing part, including done parts in between:
    // with 1 and 3 missing in a larger file it asks for bytes 262,144 to 1,048,575 and writes part
    // 2 again.
    std::uint64_t a = w.missing.front() * kSharedPartSize;
    std::uint64_t b = std::min(w.total, (w.missing.back() + 1) * kSharedPartSize);
    auto span = fetch_range_part(w.url, a, b - 1);
    if (!span) return fail(std::move(span.error()));
    // The download may have finished and renamed its working file meanwhile: its file is then read.
    if (auto written = write_at_offset(w.part_path, a, *span); written) mark_done(d, w.missing.front(), w.missing.back());
    else if (!is_finished(d)) return fail(std::move(written.error()));
    // If the span covers the whole window, the reply is cut from memory. Otherwise part of the
    // window was already done, and the window is read from the file below.
    if (a <= w.s && w.s + w.count <= b) return range_reply(w.total, std::string_view(*span).substr(w.s - a, w.count));
  }
  auto path = readable_path(d);
  if (!path) return fail(std::move(path.error()));
  auto data = read_at_offset(*path, w.s, w.count);
  if (!data) return fail(std::move(data.error()));
  return range_reply(w.total, *data);
}

Result<std::vector<std::uint8_t>> fetch_directly(std::string_view url, std::uint64_t start, std::uint64_t len) {
  // The last byte saturates instead of wrapping past 2^64 - 1.
  std::uint64_t span = std::max<std::uint64_t>(len, 1) - 1;
  // Range ends are inclusive: start 100 and len 50 give bytes=100-149. A len of 0 still asks for
  // one byte, but n below is then 0 and nothing is kept.
  std::uint64_t end = start > UINT64_MAX - span ? UINT64_MAX : start + span;
  net::HttpRequest request{.method = "GET", .url = std::string(url),
                           .headers = {{"Range", "bytes=" + std::to_string(start) + "-" + std::to_string(end)}},
                           .timeout = kDirectTimeout, .timeout_bounds_whole_transfer = true};
  auto reply = net::http_client().send(request);
  if (!reply) return fail(std::move(reply.error().description));
  std::uint64_t total = 0;
  std::uint64_t skip = 0;
  if (reply->status() == 206) {
    auto range = reply->header("content-range");
    auto parsed = range ? content_range_total(*range) : std::nullopt;
    if (!parsed) return fail("range reply without a total size");
    total = *parsed;
  } else if (reply->status() == 200) {
    auto length = reply->announced_length();
    if (!length) return fail("reply without a size");
    total = *length;
    // A 200 carries the file from its first byte, so everything before start has to be read and
    // dropped.
    skip = start;
  } else {
    return fail("fetch failed (" + std::to_string(reply->status()) + ")");
  }
  std::uint64_t n = std::min({start > total ? 0 : total - start, len, kMaxBodyInMemoryBytes});
  std::string data;
  data.reserve(n);
  while (data.size() < n) {
    auto chunk = reply->read_chunk();
    if (!chunk) return fail(std::move(chunk.error().description));
    if (chunk->empty()) break;
    std::string_view piece = *chunk;
    // With start 1,000 and chunks of 600 bytes, the first chunk is dropped whole, leaving skip at
    // 400, and the second loses 400 bytes and yields 200.
    std::uint64_t skipped = std::min<std::uint64_t>(skip, piece.size());
    piece.remove_prefix(skipped);
    skip -= skipped;
    data.append(piece.substr(0, n - data.size()));
  }
  return range_reply(total, data);
}

}  // namespace

std::vector<std::uint8_t> range_reply(std::uint64_t total, std::string_view data) {
  std::vector<std::uint8_t> out(8 + data.size());
  // Shifting gives the same byte order on every host: a total of 300 becomes 44, 1 and six zeros.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(total >> (8 * i));
  std::copy(data.begin(), data.end(), out.begin() + 8);
  return out;
}

Result<std::string> read_at_offset(const fs::path& path, std::uint64_t offset, std::uint64_t count) {
  auto file = open_regular_file(path);
  if (!file) return fail(std::move(file.error()));
  return read_at(file->handle.get(), offset, count);
}

Result<std::vector<std::uint8_t>> fetch_range(std::string_view url, std::uint64_t start, std::uint64_t len) {
  std::uint64_t want = std::min(len, kMaxBodyInMemoryBytes);
  if (auto record = inflight_find(url)) {
    // A record stays registered after a successful download, so finished files are served this way
    // too, from final_path.
    if (record_file_exists(*record)) return through_download(*record, start, want);
    inflight_remove(url);  // its lock failed or its file is gone: fetch directly
  }
  return fetch_directly(url, start, len);
}

void set_range_wait_limit_for_test(std::chrono::milliseconds limit) { wait_limit_ms.store(limit.count()); }

}  // namespace tw::downloads
