#include "platform/replace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "core/file_names.hpp"
#include "platform/os_error.hpp"
#include "platform/write_all.hpp"

namespace tw::platform {
namespace {

// Named after the target, cut so that the suffix fits even beside a name of the longest length.
std::filesystem::path temp_beside(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  const std::string suffix = ".part-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  const std::string name = target.filename().native();
  return target.parent_path() / (std::string(cut_at_character(name, kMaxFileNameBytes - suffix.size())) + suffix);
}

}  // namespace

Status replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  auto temp = temp_beside(target);
  // A new file of our own: whatever already sits at that name makes the write fail instead of being
  // written through.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error_text(errno));
  struct stat old{};
  bool keeps_mode = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  bool complete = write_all(fd, text).has_value() && (!keeps_mode || ::fchmod(fd, old.st_mode & 07777) == 0) && ::fsync(fd) == 0;
  int error = errno;
  ::close(fd);
  if (complete && ::rename(temp.c_str(), target.c_str()) == 0) return {};
  if (complete) error = errno;
  ::unlink(temp.c_str());
  return fail(os_error_text(error));
}

}  // namespace tw::platform
