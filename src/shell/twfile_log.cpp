// The roots of the `twfile` scheme and its log.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "core/data_folder.hpp"
#include "core/globals.hpp"
#include "core/own_files.hpp"
#include "core/path_compare.hpp"
#include "core/write_all.hpp"
#include "shell/twfile.hpp"

namespace tw {
namespace {

// Control bytes are written as \xNN, so that no request can start a line of its own.
std::string escape_controls(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f)
      out += fmt::format("\\x{:02x}", c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

// The log in the root's logs folder (made when missing), opened for one more line and emptied first
// once past its cap. Only a file of ours: found beneath the root's descriptor, neither the log's name
// nor its folder may be a link, and a log with another name elsewhere (a hard link) is left alone, so
// nothing outside the folder is ever written or cut short through it.
FileHandle open_log(const OpenedFolder& root) {
  if (::mkdirat(root.handle->get(), "logs", 0700) != 0 && errno != EEXIST) return {};
  const FileHandle folder(::openat(root.handle->get(), "logs", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return {};
  FileHandle log(::openat(folder.get(), "twfile.log",
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  struct stat info {};
  if (log.get() < 0 || ::fstat(log.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) return {};
  if (static_cast<std::uint64_t>(info.st_size) > kMaxTwfileLogBytes && ::ftruncate(log.get(), 0) != 0) return {};
  return log;
}

}  // namespace

// Checked at every request: a data folder opened to others while the program runs serves nothing.
std::vector<OpenedFolder> twfile_folders() {
  std::vector<OpenedFolder> folders;
  if (auto root = data_root())
    if (auto folder = data_folder_named(*root)) folders.push_back(std::move(*folder));
  if (auto appdata = appdata_env_dir(); appdata && (folders.empty() || !same_path(folders.front().path, *appdata)))
    if (auto folder = data_folder_named(*appdata)) folders.push_back(std::move(*folder));
  return folders;
}

std::vector<std::filesystem::path> twfile_roots(const std::vector<OpenedFolder>& folders) {
  std::vector<std::filesystem::path> roots;
  for (const auto& folder : folders) roots.push_back(folder.path);
  return roots;
}

void append_log_line(std::string_view raw_message) {
  std::string message = escape_controls(raw_message);
  std::string line = "[twfile] " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  const auto folders = twfile_folders();
  if (folders.empty()) return;
  const FileHandle log = open_log(folders.front());
  if (log.get() < 0) return;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  (void)write_all(log.get(), fmt::format("{} {}\n", std::max<long long>(0, seconds.count()), message));
}

}  // namespace tw
