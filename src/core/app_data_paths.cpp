#include "core/app_data_paths.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/globals.hpp"
#include "core/opened_files.hpp"
#include "core/os_error.hpp"
#include "core/path_compare.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

Result<fs::path> canonical_or_error(const fs::path& path) {
  std::error_code ec;
  auto resolved = fs::canonical(path, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return resolved;
}

std::string data_folder_error(const fs::path& folder, int code) {
  return fmt::format("the data folder {}: {}", folder.string(), os_error_text(code));
}

// The data folder's canonical form when it may serve.
Result<fs::path> checked_canonical_root(const fs::path& dir) {
  if (auto checked = check_data_folder(dir); !checked) return fail(std::move(checked.error()));
  return canonical_or_error(dir);
}

// A folder of our own that the group or others may write, as a umask of 002 leaves it, is made
// private instead of refused: the later checks stay strict. Links and others' folders are left as
// they are for the check to refuse.
Status drop_others_write(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat info {};
  int code = 0;
  if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) &&
      ::fchmod(fd, info.st_mode & 07777 & ~(S_IWGRP | S_IWOTH)) != 0)
    code = errno;
  ::close(fd);
  if (code != 0) return fail(data_folder_error(dir, code));
  return {};
}

}  // namespace

Status check_data_folder(const fs::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return fail(data_folder_error(folder, errno));
  if (S_ISLNK(info.st_mode))
    return fail(fmt::format("the data folder {} is a link; it must be a folder of its own", folder.string()));
  if (!S_ISDIR(info.st_mode)) return fail(fmt::format("the data folder {} is not a folder", folder.string()));
  if (info.st_uid != ::geteuid())
    return fail(fmt::format("the data folder {} belongs to another user (uid {})", folder.string(), info.st_uid));
  if (info.st_mode & (S_IWGRP | S_IWOTH))
    return fail(fmt::format("the data folder {} can be written by other users (mode {:04o}); only its owner may write to it",
                            folder.string(), info.st_mode & 07777));
  return {};
}

Result<fs::path> prepare_data_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return fail(data_folder_error(dir, ec.value()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(data_folder_error(dir, errno));
  if (auto tightened = drop_others_write(dir); !tightened) return fail(std::move(tightened.error()));
  if (auto checked = check_data_folder(dir); !checked) return fail(std::move(checked.error()));
  return dir;
}

Result<fs::path> resolve_in_app_data(std::string_view path) {
  auto resolved = canonical_or_error(fs::path(path));
  if (!resolved) return resolved;
  if (auto dir = app_data_dir())
    if (auto root = checked_canonical_root(*dir); root && path_starts_with(*resolved, *root)) return resolved;
  if (is_canonical_opened_file(*resolved)) return resolved;
  return fail(kOutsideAppData);
}

Result<fs::path> resolve_in_app_data_only(std::string_view path) {
  auto dir = app_data_dir();
  if (!dir) return fail("app data dir unavailable");
  auto root = checked_canonical_root(*dir);
  if (!root) return root;
  auto resolved = canonical_or_error(fs::path(path));
  if (!resolved) return resolved;
  if (!path_starts_with(*resolved, *root)) return fail(kOutsideAppData);
  return resolved;
}

}  // namespace tw
