#include "auto_import/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "auto_import/name_filters.hpp"
#include "auto_import/scan.hpp"
#include "core/unicode.hpp"

namespace tw::auto_import {
namespace {

std::atomic<FolderOpenFault> folder_open_fault{nullptr};

struct FolderCloser {
  void operator()(DIR* folder) const { ::closedir(folder); }
};
using Folder = std::unique_ptr<DIR, FolderCloser>;

// Opens a folder for enumeration; a subfolder is opened relative to its parent without following a
// link, so one swapped for a link after its metadata was read is not entered either.
Folder open_folder(const std::filesystem::path& path, int parent_fd, const char* name, int& error) {
  if (const FolderOpenFault fault = folder_open_fault.load(); fault != nullptr && (error = fault(path)) != 0)
    return nullptr;
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  const int fd = parent_fd < 0 ? ::open(path.c_str(), flags) : ::openat(parent_fd, name, flags | O_NOFOLLOW);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  Folder folder(::fdopendir(fd));
  if (!folder) {
    error = errno;
    ::close(fd);
  }
  return folder;
}

void walk_open_folder(WalkState& state, DIR* folder, const std::filesystem::path& path, unsigned depth) {
  const int folder_fd = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    const char* raw_name = entry->d_name;
    if (std::strcmp(raw_name, ".") == 0 || std::strcmp(raw_name, "..") == 0) continue;
    if (state.entries_seen >= SCAN_ENTRY_LIMIT) break;
    ++state.entries_seen;
    const std::string name = utf8_lossy(raw_name);
    if (is_temp_download(name)) continue;
    struct stat info {};
    if (::fstatat(folder_fd, raw_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::filesystem::path entry_path = path / raw_name;
    if (S_ISDIR(info.st_mode)) {
      // Files are taken down to SCAN_MAX_DEPTH levels below the scanned folder.
      if (depth + 1 > SCAN_MAX_DEPTH || is_skipped_dir_name(name) || is_project_dir(entry_path)) continue;
      int error = 0;
      if (Folder sub = open_folder(entry_path, folder_fd, raw_name, error))
        walk_open_folder(state, sub.get(), entry_path, depth + 1);
      continue;
    }
    // Links, FIFOs, sockets and devices are never taken, so never opened.
    if (!S_ISREG(info.st_mode)) continue;
    std::optional<std::string> ext = document_extension(name);
    if (!ext) continue;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (!within_scan_size(size)) continue;
    const std::int64_t modified_ms = modified_ms_of(info.st_mtim);
    if (modified_ms < state.since || is_junk_name(name)) continue;
    state.files.push_back(ScannedFile{entry_path, name, std::move(*ext), state.folder, size, modified_ms});
  }
}

}  // namespace

void set_folder_open_fault(FolderOpenFault fault) { folder_open_fault.store(fault); }

std::optional<std::string> document_extension(std::string_view name) {
  // The text after the last "." of a name whose first character it is not.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string ext = lower_full(name.substr(dot + 1));
  if (ext != "pdf" && ext != "docx" && ext != "pptx") return std::nullopt;
  return ext;
}

bool within_scan_size(std::uint64_t size) { return size >= SCAN_MIN_BYTES && size <= SCAN_MAX_BYTES; }

std::int64_t modified_ms_of(const struct timespec& time) {
  if (time.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1'000'000;
}

int walk_folder(WalkState& state, const std::filesystem::path& folder, unsigned depth) {
  int error = 0;
  const Folder opened = open_folder(folder, -1, nullptr, error);
  if (!opened) return error;
  walk_open_folder(state, opened.get(), folder, depth);
  return 0;
}

}  // namespace tw::auto_import
