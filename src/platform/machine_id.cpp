/*
 * Tries a short list of files in order and returns the first that reads. A test can swap the list,
 * so it is copied under the mutex and the files are read after the lock is released.
 */
#include "platform/machine_id.hpp"

#include <cerrno>
#include <mutex>

#include "core/whole_file.hpp"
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

}  // namespace

Result<std::string> read_machine_id() {
  // Overwritten on the first pass, since the list is never empty.
  Result<std::string> last = fail(os_error_text(ENOENT));
  for (const auto& path : machine_id_paths()) {
    last = read_whole_file<std::string>(path, kMaxDataFileBytes, LastName::LinkFollowed);
    if (last) return last;
  }
  return last;
}

void set_machine_id_paths_for_test(std::vector<std::filesystem::path> paths) {
  std::lock_guard lock(paths_mutex);
  test_paths = std::move(paths);
}

}  // namespace tw::platform
