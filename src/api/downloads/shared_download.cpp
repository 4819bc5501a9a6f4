/*
 * Downloads a large file in ranged runs while readers use and fill the same working file.
 * download_shared_file creates the file at full size, registers a record and then loops: pick_run
 * flags parts, stream_range_part brings their bytes to the file, and finish_run updates the flags.
 * The record's lock is held for those flag updates and for the final rename, not during a
 * transfer. A successful download leaves its record registered, so later readers are led to the
 * final file; a failed one removes it.
 */
#include "api/downloads/shared_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>

#include "api/downloads/download_file.hpp"
#include "core/own_files.hpp"
#include "net/http_client.hpp"
#include "platform/os_error.hpp"

namespace tw::downloads {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kProbeTimeout = std::chrono::seconds(10);
// Bounds a whole transfer. For the downloader that is one run of at most 8 parts (2 MiB); for a
// reader it is the entire span it asked for.
constexpr auto kPartTimeout = std::chrono::seconds(300);

// Entries are shared pointers, so a reader that has found a record can keep using it after the
// entry is removed or replaced.
struct Registry {
  PoisonableMutex lock;
  std::map<std::string, std::shared_ptr<SharedDownload>, std::less<>> entries;
};

// The object is never destroyed, so a thread still running at process exit finds the registry
// intact.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

// Call it directly after the failed system call, before anything else can change errno.
std::string os_error() { return platform::os_error_text(errno); }

// pwrite takes its offset explicitly and leaves the descriptor's position alone. A partial write
// continues where it stopped: if 60 of 100 bytes at offset 500 go out, the next call writes 40 at
// 560.
Status write_all_at(int fd, std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error());
    if (n == 0) return fail("failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Accepts tab and 0x20 to 0x7e. Bytes from 0x80 up fail whether char is signed or not, and empty
// text passes.
bool is_visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

// The status is not judged here: probe_range accepts 200 and 206, stream_range_part only 206.
Result<net::HttpResponse> ranged_get(std::string_view url, std::string range, std::string_view if_range,
                                     std::chrono::seconds timeout) {
  net::HttpRequest request{.method = "GET", .url = std::string(url), .headers = {{"Range", std::move(range)}}, .timeout = timeout,
                           .timeout_bounds_whole_transfer = true};
  // A weak tag never matches in If-Range, so only a strong one is sent.
  if (!if_range.empty() && !if_range.starts_with("W/")) request.headers.emplace_back("If-Range", std::string(if_range));
  auto reply = net::http_client().send(request);
  if (!reply) return fail(std::move(reply.error().description));
  return std::move(*reply);
}

// The caller must hold the registry's lock. The record is moved out instead of destroyed, so the
// caller decides when the last reference goes.
std::shared_ptr<SharedDownload> take_entry(Registry& r, std::string_view url) {
  auto it = r.entries.find(inflight_key(url));
  if (it == r.entries.end()) return nullptr;
  auto record = std::move(it->second);
  r.entries.erase(it);
  return record;
}

Status register_download(std::shared_ptr<SharedDownload> record) {
  auto& r = registry();
  PoisonGuard guard(r.lock);
  if (guard.poisoned()) return fail(kPoisonedLock);
  // std::move is only a cast here, so the key is still built from a valid record before the
  // assignment takes it. An entry already under this key is replaced.
  r.entries[inflight_key(record->url)] = std::move(record);
  return {};
}

struct Run {
  std::uint64_t first = 0, end = 0;  // parts [first, end); first == end when every part is done
  std::uint64_t done_count = 0;
};

// Picks the next run of missing parts at or after `cursor` (at most kSharedRunParts, never across a
// part a reader filled) and flags it in flight.
Result<Run> pick_run(SharedDownload& d, std::uint64_t cursor) {
  PoisonGuard guard(d.lock);
  if (guard.poisoned()) return fail(kPoisonedLock);
  std::uint64_t parts = d.done.size();
  Run run;
  // Counts done parts anywhere in the file, so those filled by readers show up in the progress as
  // well.
  run.done_count = static_cast<std::uint64_t>(std::count(d.done.begin(), d.done.end(), 1));
  run.first = cursor;
  while (run.first < parts && d.done[run.first]) ++run.first;
  run.end = run.first;
  // With 12 parts of which only part 3 is done, cursor 0 gives the run [0, 3), and cursor 3 then
  // gives [4, 12). When nothing is left, first and end both equal the number of parts.
  std::uint64_t limit = std::min(run.first + kSharedRunParts, parts);
  while (run.end < limit && (run.end == run.first || !d.done[run.end])) d.in_flight[run.end++] = 1;
  return run;
}

// The flags are cleared after a failed fetch too; otherwise readers in settle_window would wait
// out their full limit for parts that nobody is fetching any more.
Status finish_run(SharedDownload& d, const Run& run, bool fetched) {
  PoisonGuard guard(d.lock);
  if (guard.poisoned()) return fail(kPoisonedLock);
  for (auto i = run.first; i < run.end; ++i) {
    d.in_flight[i] = 0;
    if (fetched) d.done[i] = 1;
  }
  return {};
}

// Fetches every missing part, each run's pieces written at their offsets through `fd` as they arrive.
Status fetch_all_parts(SharedDownload& d, int fd, const std::string& url, std::uint64_t total, const std::string& key,
                       std::string_view etag) {
  auto last_event = Clock::now();
  for (std::uint64_t cursor = 0; cursor < d.done.size();) {
    auto run = pick_run(d, cursor);
    if (!run) return fail(std::move(run.error()));
    // The cursor never has to go back: a failed run ends the download, so every part before it is
    // done.
    cursor = run->end;
    if (Clock::now() - last_event >= kProgressInterval) {
      // The last part is usually shorter than the others, hence the cap: 4 done parts of a
      // 1,000,000-byte file would count as 1,048,576.
      emit_download_progress(key, total, std::min(run->done_count * kSharedPartSize, total));
      last_event = Clock::now();
    }
    if (run->first == run->end) break;
    std::uint64_t first = run->first * kSharedPartSize;
    std::uint64_t offset = first;
    // The end is inclusive: the run [0, 4) of a 1,000,000-byte file asks for bytes 0 to 999,999.
    auto written = stream_range_part(url, first, std::min(run->end * kSharedPartSize, total) - 1, etag,
                                     [&](std::string_view piece) -> Status {
                                       auto put = write_all_at(fd, offset, piece);
                                       offset += piece.size();
                                       return put;
                                     });
    // Comes before the check of written, so the in-flight flags are released whichever way the
    // transfer ended.
    if (auto finished = finish_run(d, *run, written.has_value()); !finished) return finished;
    if (!written) return written;
  }
  return {};
}

// The rename and the change of final_path share one hold of the lock, so a reader that takes it
// never sees the file moved while the record still names the old path.
Status rename_into_place(SharedDownload& d, const fs::path& final_path, const std::string& key) {
  PoisonGuard guard(d.lock);
  if (guard.poisoned()) return fail(kPoisonedLock);
  if (::rename(d.part_path.c_str(), final_path.c_str()) != 0) return fail(os_error());
  d.final_path = final_path;
  emit_download_progress(key, d.total, d.total);
  return {};
}

}  // namespace

std::optional<std::uint64_t> content_range_total(std::string_view value) {
  if (!is_visible_ascii(value)) return std::nullopt;
  std::string_view digits = value.substr(value.rfind('/') + 1);  // the whole value without a "/"
  while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) digits.remove_prefix(1);
  while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.remove_suffix(1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t total = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tests for overflow before multiplying. After 1844674407370955161 a final 5 gives exactly
    // 2^64 - 1 and is accepted, while a 6 is refused.
    if (total > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return std::nullopt;
    total = total * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return total;
}

std::string inflight_key(std::string_view url) { return std::string(url.substr(0, url.find('?'))); }

// A poisoned registry looks like an unknown URL, so fetch_range falls back to a direct request.
std::shared_ptr<SharedDownload> inflight_find(std::string_view url) {
  auto& r = registry();
  PoisonGuard guard(r.lock);
  if (guard.poisoned()) return nullptr;
  auto it = r.entries.find(inflight_key(url));
  return it == r.entries.end() ? nullptr : it->second;
}

void inflight_remove(std::string_view url) {
  std::shared_ptr<SharedDownload> dropped;  // released after the registry's lock
  auto& r = registry();
  PoisonGuard guard(r.lock);
  if (!guard.poisoned()) dropped = take_entry(r, url);
}

Result<std::optional<ProbedSize>> probe_range(std::string_view url) {
  auto reply = ranged_get(url, "bytes=0-0", {}, kProbeTimeout);
  if (!reply) return fail(std::move(reply.error()));
  std::optional<std::uint64_t> total;
  // A 200 means the server ignored the range and announces the whole file, so its length is the
  // total. A 206 announces only the one byte, so the total must come from Content-Range.
  if (reply->status() == 200) total = reply->announced_length();
  else if (reply->status() == 206)
    if (auto range = reply->header("content-range")) total = content_range_total(*range);
  if (!total) return std::nullopt;
  std::string etag = reply->header("etag").value_or("");
  // The tag may be sent back later in an If-Range header, so one with other bytes is treated as
  // absent.
  if (!is_visible_ascii(etag)) etag.clear();
  return ProbedSize{*total, std::move(etag)};
}

Status stream_range_part(std::string_view url, std::uint64_t first, std::uint64_t last, std::string_view if_range,
                         const net::BodySink& sink) {
  auto reply = ranged_get(url, "bytes=" + std::to_string(first) + "-" + std::to_string(last), if_range, kPartTimeout);
  if (!reply) return fail(std::move(reply.error()));
  if (reply->status() != 206) return fail("range fetch failed (" + std::to_string(reply->status()) + ")");
  std::uint64_t expected = last - first + 1;
  std::uint64_t arrived = 0;
  auto read = reply->read_each([&](std::string_view piece) -> Status {
    // Checked before the sink runs, so surplus bytes never reach the file. arrived never exceeds
    // expected, which keeps the subtraction from wrapping.
    if (piece.size() > expected - arrived) return fail("short range reply");
    arrived += piece.size();
    return sink(piece);
  });
  if (!read) return fail(std::move(read.error().description));
  if (arrived != expected) return fail("short range reply");
  return {};
}

Result<std::string> fetch_range_part(std::string_view url, std::uint64_t first, std::uint64_t last,
                                     std::string_view if_range) {
  std::string body;
  // last must not be below first: the unsigned length would wrap.
  body.reserve(last - first + 1);
  auto streamed = stream_range_part(url, first, last, if_range, [&](std::string_view piece) -> Status {
    body.append(piece);
    return {};
  });
  if (!streamed) return fail(std::move(streamed.error()));
  return body;
}

Status write_at_offset(const fs::path& path, std::uint64_t offset, std::string_view bytes) {
  // Without O_CREAT the open fails once the working file has been renamed; through_download relies
  // on that and then asks is_finished. O_NOFOLLOW refuses a symbolic link at the path.
  int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(os_error());
  Status written = write_all_at(fd, offset, bytes);
  ::close(fd);
  return written;
}

Status download_shared_file(std::string_view url, const fs::path& final_path, std::uint64_t total,
                            const std::string& key, std::string_view etag) {
  if (auto fits = check_download_size(total); !fits) return fits;
  fs::path part_path = temporary_path_for(final_path);
  auto file = create_temporary_file(part_path);
  if (!file) return fail(std::move(file.error()));
  // The full size is set before the record is registered, so readers can write at any offset at
  // once. Parts not yet fetched read as zeros, and only the done flags tell them from real data.
  if (::ftruncate(file->get(), static_cast<off_t>(total)) != 0) return fail(os_error());

  auto record = std::make_shared<SharedDownload>();
  // Rounds up so that a short tail gets its own part: 1,000,000 bytes make 4 parts, 262,144
  // exactly 1.
  std::uint64_t parts = (total + kSharedPartSize - 1) / kSharedPartSize;
  record->url = std::string(url);
  record->done.assign(parts, 0);
  record->in_flight.assign(parts, 0);
  record->part_path = part_path;
  record->total = total;
  if (auto registered = register_download(record); !registered) return registered;

  auto fetched = fetch_all_parts(*record, file->get(), record->url, total, key, etag);
  *file = FileHandle();
  if (fetched) fetched = rename_into_place(*record, final_path, key);
  if (!fetched) {
    // The entry goes before the file, so new readers stop finding the record before its working
    // file disappears.
    inflight_remove(url);
    ::unlink(part_path.c_str());
  }
  return fetched;
}

}  // namespace tw::downloads
