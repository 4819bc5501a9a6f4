#include "platform/machine_id.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/os_error.hpp"

namespace tw::platform {
namespace {

std::mutex paths_mutex;
std::vector<std::filesystem::path> test_paths;

std::vector<std::filesystem::path> machine_id_paths() {
  std::lock_guard lock(paths_mutex);
  if (!test_paths.empty()) return test_paths;
  return {"/etc/machine-id", "/var/lib/dbus/machine-id"};
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int code = errno;
      ::close(fd);
      return fail(os_error_text(code));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

Result<std::string> read_machine_id() {
  Result<std::string> last = fail(os_error_text(ENOENT));
  for (const auto& path : machine_id_paths()) {
    last = read_whole_file(path);
    if (last) return last;
  }
  return last;
}

void set_machine_id_paths_for_test(std::vector<std::filesystem::path> paths) {
  std::lock_guard lock(paths_mutex);
  test_paths = std::move(paths);
}

}  // namespace tw::platform
