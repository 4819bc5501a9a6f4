/*
 * Streams HTTP bodies to disk under a size limit and with progress events. fetch_storage sends the
 * request and leaves the body unread; download_to_file then checks the announced size, has
 * copy_body write the pieces through a BlockWriter into a temporary file, closes it and renames it
 * over the target. The limit is one process-wide atomic, read once for the announced size and
 * again for the body.
 */
#include "api/downloads/download_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "core/host.hpp"
#include "core/own_files.hpp"
#include "db/scope.hpp"
#include "json/json.hpp"
#include "platform/os_error.hpp"
#include "platform/write_all.hpp"

namespace tw::downloads {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reads errno, so it has to be called straight after the failed system call, before anything else
// can change it.
std::string last_os_error() { return platform::os_error_text(errno); }

constexpr std::size_t kWriteBlockBytes = std::size_t{1} << 20;
std::atomic<std::uint64_t> download_limit{kMaxDownloadBytes};

std::string download_limit_text(std::uint64_t limit) {
  return "the file is larger than the download limit of " + std::to_string(limit) + " bytes";
}

// Received bytes gathered into blocks of 1 MiB (the last one shorter) before they are written.
class BlockWriter {
 public:
  explicit BlockWriter(int fd) : fd_(fd) { block_.reserve(kWriteBlockBytes); }
  Status put(std::string_view piece) {
    while (!piece.empty()) {
      // A piece may straddle blocks: with 900000 bytes gathered and 200000 arriving, 148576 fill
      // the block to 1048576 and are written, and the remaining 51424 start the next one.
      const std::size_t taken = std::min(piece.size(), kWriteBlockBytes - block_.size());
      block_.append(piece.substr(0, taken));
      piece.remove_prefix(taken);
      if (block_.size() == kWriteBlockBytes)
        if (auto written = flush(); !written) return written;
    }
    return {};
  }
  Status flush() {
    auto written = platform::write_all(fd_, block_);
    // Cleared even when the write failed, so the closing flush in copy_body does not write the
    // same block again.
    block_.clear();
    return written;
  }

 private:
  int fd_;
  std::string block_;
};

// Writes the body into `fd` in blocks, with the intermediate progress events; a body that grows past
// the download limit is refused (`refused` set).
Status copy_body(net::HttpResponse& reply, int fd, const std::optional<std::string>& key, std::uint64_t total,
                 std::uint64_t& done, bool& refused) {
  const std::uint64_t limit = download_limit.load();
  BlockWriter writer(fd);
  auto last_event = key ? Clock::now() : Clock::time_point();
  auto read = reply.read_each([&](std::string_view piece) -> Status {
    // Compared by subtraction so that no sum can overflow; done never passes limit, so the
    // difference does not wrap. With limit 100 and done 90, a piece of 10 is taken and one of 11
    // refused before any of it is buffered.
    if (piece.size() > limit - done) {
      refused = true;
      return fail(download_limit_text(limit));
    }
    if (auto written = writer.put(piece); !written) return written;
    done += piece.size();
    if (key && Clock::now() - last_event >= kProgressInterval) {
      emit_download_progress(key, total, done);
      last_event = Clock::now();  // after the delivery, so listeners never see two closer than the interval
    }
    return {};
  });
  // What arrived before a failure stays in the temporary file; a failure of that last write is moot.
  auto flushed = writer.flush();
  // Checked first because it also carries a failed put or the refusal; flushed matters only when
  // the whole body was read.
  if (!read) return fail(std::move(read.error().description));
  return flushed;
}

}  // namespace

Result<fs::path> files_dir() {
  auto dir = db::files_dir();
  if (!dir) return fail("files dir not set");
  return *dir;
}

fs::path temporary_path_for(const fs::path& target) {
  fs::path temp = target;
  // Targets that differ only in extension share this name (42.pdf and 42.png both use 42.part), so
  // their downloads must not run at once.
  temp.replace_extension("part");
  return temp;
}

void emit_download_progress(const std::optional<std::string>& key, std::uint64_t total, std::uint64_t done) {
  if (!key) return;
  emit("file-download-progress", {{"key", *key}, {"done", done}, {"total", total}});
}

Status check_download_size(std::uint64_t announced) {
  const std::uint64_t limit = download_limit.load();
  if (announced > limit) return fail(download_limit_text(limit));
  return {};
}

void set_download_limit_for_test(std::uint64_t bytes) { download_limit.store(bytes); }

Status download_to_file(net::HttpResponse& reply, const fs::path& target, const std::optional<std::string>& key) {
  fs::path temp = temporary_path_for(target);
  // Without an announced length the total is 0: it passes the check, the events carry total 0, and
  // the limit is enforced while the body is read.
  std::uint64_t total = reply.announced_length().value_or(0);
  if (auto fits = check_download_size(total); !fits) return fits;
  auto file = create_temporary_file(temp);
  if (!file) return fail(std::move(file.error()));
  std::uint64_t done = 0;
  bool refused = false;
  emit_download_progress(key, total, 0);
  auto copied = copy_body(reply, file->get(), key, total, done, refused);
  *file = FileHandle();
  if (refused) ::unlink(temp.c_str());  // the temporary file keeps what arrived on any other failure
  if (!copied) return copied;
  emit_download_progress(key, total, done);
  // The temporary file lies in the target's folder, where rename replaces an older target in one
  // step.
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(last_os_error());
  return {};
}

Result<net::HttpResponse> fetch_storage(std::string_view url, std::chrono::seconds timeout, std::string_view failure) {
  net::HttpRequest request{.method = "GET", .url = std::string(url), .timeout = timeout, .timeout_bounds_whole_transfer = true};
  auto reply = net::http_client().send(request);
  if (!reply) return fail(std::move(reply.error().description));
  if (reply->status() < 200 || reply->status() > 299)
    return fail(std::string(failure) + " (" + std::to_string(reply->status()) + ")");
  return std::move(*reply);
}

}  // namespace tw::downloads
