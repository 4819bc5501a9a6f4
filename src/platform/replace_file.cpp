/*
 * Fills a uniquely named sibling of the target, then renames it into place; when a step after its
 * creation fails, the sibling is removed and that step's error is returned.
 */
#include "platform/replace_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "core/file_names.hpp"
#include "core/own_files.hpp"
#include "platform/os_error.hpp"
#include "platform/write_all.hpp"

namespace tw::platform {
namespace {

// Named after the target, cut so that the suffix fits even beside a name of the longest length.
std::filesystem::path temp_beside(const std::filesystem::path& target) {
  // The process id keeps processes apart and the counter keeps calls and threads apart: process
  // 812's third call gets ".part-812-2".
  static std::atomic<unsigned> counter{0};
  const std::string suffix = ".part-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  const std::string name = target.filename().native();
  return target.parent_path() / (std::string(cut_at_character(name, kMaxFileNameBytes - suffix.size())) + suffix);
}

}  // namespace

Status replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  auto temp = temp_beside(target);
  auto file = create_temporary_file(temp, 0666);
  if (!file) return fail(std::move(file.error()));
  const int fd = file->get();
  struct stat old{};
  bool keeps_mode = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The steps stop at the first failure, so errno on the next line belongs to it, read before
  // closing the file can change it. The sync comes before the rename, so the target's name does
  // not reach disk ahead of its bytes.
  bool complete = write_all(fd, text).has_value() && (!keeps_mode || ::fchmod(fd, old.st_mode & 07777) == 0) && ::fsync(fd) == 0;
  int error = errno;
  *file = FileHandle();
  if (complete && ::rename(temp.c_str(), target.c_str()) == 0) return {};
  if (complete) error = errno;
  ::unlink(temp.c_str());
  return fail(os_error_text(error));
}

}  // namespace tw::platform
