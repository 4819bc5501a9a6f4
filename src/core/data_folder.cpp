#include "core/data_folder.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/globals.hpp"
#include "core/os_error.hpp"
#include "core/path_compare.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kPrivateFolder = 0700;

std::string data_folder_error(const fs::path& folder, int code) {
  return fmt::format("the data folder {}: {}", folder.string(), os_error_text(code));
}

// What makes a folder with these attributes unfit to serve, links aside.
Status folder_fault(const fs::path& folder, const struct stat& info) {
  if (!S_ISDIR(info.st_mode)) return fail(fmt::format("the data folder {} is not a folder", folder.string()));
  if (info.st_uid != ::geteuid())
    return fail(fmt::format("the data folder {} belongs to another user (uid {})", folder.string(), info.st_uid));
  if (info.st_mode & (S_IWGRP | S_IWOTH))
    return fail(fmt::format("the data folder {} can be written by other users (mode {:04o}); only its owner may write to it",
                            folder.string(), info.st_mode & 07777));
  return {};
}

// `path` opened as a folder without following a link at its name; the check's text when it is a link
// or no folder.
Result<OpenedFolder> open_folder(const fs::path& path) {
  FileHandle handle(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (handle.get() < 0) {
    const int code = errno;
    if (auto checked = check_data_folder(path); !checked) return fail(std::move(checked.error()));
    return fail(data_folder_error(path, code));
  }
  return OpenedFolder{path, std::make_shared<const FileHandle>(std::move(handle))};
}

Status check_opened_folder(const OpenedFolder& folder) {
  struct stat info {};
  if (::fstat(folder.handle->get(), &info) != 0) return fail(data_folder_error(folder.path, errno));
  return folder_fault(folder.path, info);
}

// An older build, or a umask of 002 or 022, left the folder open to the group or others; one of ours
// is made private instead of refused. Others' folders are left as they are for the check to refuse.
Status make_private(const OpenedFolder& folder) {
  struct stat info {};
  if (::fstat(folder.handle->get(), &info) != 0) return fail(data_folder_error(folder.path, errno));
  if (info.st_uid != ::geteuid() || (info.st_mode & 07777) == kPrivateFolder) return {};
  if (::fchmod(folder.handle->get(), kPrivateFolder) != 0) return fail(data_folder_error(folder.path, errno));
  return {};
}

// Where the open folder lies now, whatever became of the name it was opened by.
Result<fs::path> place_of(const OpenedFolder& folder) {
  std::error_code ec;
  auto place = fs::read_symlink("/proc/self/fd/" + std::to_string(folder.handle->get()), ec);
  if (ec) return fail(os_error_text(ec.value()));
  return place;
}

}  // namespace

Status check_data_folder(const fs::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return fail(data_folder_error(folder, errno));
  if (S_ISLNK(info.st_mode))
    return fail(fmt::format("the data folder {} is a link; it must be a folder of its own", folder.string()));
  return folder_fault(folder, info);
}

Result<OpenedFolder> prepare_data_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return fail(data_folder_error(dir, ec.value()));
  if (::mkdir(dir.c_str(), kPrivateFolder) != 0 && errno != EEXIST) return fail(data_folder_error(dir, errno));
  auto folder = open_folder(dir);
  if (!folder) return folder;
  if (auto made = make_private(*folder); !made) return fail(std::move(made.error()));
  if (auto checked = check_opened_folder(*folder); !checked) return fail(std::move(checked.error()));
  return folder;
}

Result<OpenedFolder> data_folder_named(const fs::path& path) {
  auto kept = opened_data_root();
  auto folder = kept && same_path(kept->path, path) ? Result<OpenedFolder>(std::move(*kept)) : open_folder(path);
  if (!folder) return folder;
  if (auto checked = check_opened_folder(*folder); !checked) return fail(std::move(checked.error()));
  return folder;
}

Result<PlaceInFolder> place_in_data_folder(const OpenedFolder& folder, const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  if (ec) {
    errno = ec.value();
    return fail(os_error_text(ec.value()));
  }
  auto place = place_of(folder);
  if (!place) return fail(std::move(place.error()));
  if (!path_starts_with(canonical, *place)) return fail(kOutsideAppData);
  auto relative = canonical.lexically_relative(*place);
  return PlaceInFolder{std::move(canonical), std::move(relative)};
}

Result<FolderFile> open_in_data_folder(const OpenedFolder& folder, const fs::path& path, FileType type) {
  auto place = place_in_data_folder(folder, path);
  if (!place) return fail(std::move(place.error()));
  auto file = open_regular_file_beneath(folder.handle->get(), place->relative, type);
  if (!file) return fail(std::move(file.error()));
  return FolderFile{std::move(*place), std::move(*file)};
}

}  // namespace tw
