#include "api/downloads/download_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/host.hpp"
#include "db/scope.hpp"
#include "json/json.hpp"
#include "platform/os_error.hpp"
#include "platform/write_all.hpp"

namespace tw::downloads {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string last_os_error() { return platform::os_error_text(errno); }

// Writes the body into `fd` one piece per write, straight from the transfer's buffer, with the
// intermediate progress events.
Status copy_body(net::HttpResponse& reply, int fd, const std::optional<std::string>& key, std::uint64_t total,
                 std::uint64_t& done) {
  auto last_event = key ? Clock::now() : Clock::time_point();
  auto read = reply.read_each([&](std::string_view piece) -> Status {
    if (auto written = platform::write_all(fd, piece); !written) return written;
    done += piece.size();
    if (key && Clock::now() - last_event >= kProgressInterval) {
      emit_download_progress(key, total, done);
      last_event = Clock::now();  // after the delivery, so listeners never see two closer than the interval
    }
    return {};
  });
  if (!read) return fail(std::move(read.error().description));
  return {};
}

}  // namespace

Result<fs::path> files_dir() {
  auto dir = db::files_dir();
  if (!dir) return fail("files dir not set");
  return *dir;
}

fs::path temporary_path_for(const fs::path& target) {
  fs::path temp = target;
  temp.replace_extension("part");
  return temp;
}

void emit_download_progress(const std::optional<std::string>& key, std::uint64_t total, std::uint64_t done) {
  if (!key) return;
  emit("file-download-progress", {{"key", *key}, {"done", done}, {"total", total}});
}

Status download_to_file(net::HttpResponse& reply, const fs::path& target, const std::optional<std::string>& key) {
  fs::path temp = temporary_path_for(target);
  std::uint64_t total = reply.announced_length().value_or(0);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(last_os_error());
  std::uint64_t done = 0;
  emit_download_progress(key, total, 0);
  auto copied = copy_body(reply, fd, key, total, done);
  ::close(fd);  // the temporary file keeps what arrived when the copy failed
  if (!copied) return copied;
  emit_download_progress(key, total, done);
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
