#pragma once
// Opening files in folders another local program may also write to (the data folder, the user's
// folders): a file is read only when it is a regular file reached without a link at its last name, so
// a planted FIFO never blocks a reader and a planted link never redirects one; and a temporary file of
// ours is always a new file, never one that something else put at its name.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "core/result.hpp"

namespace tw {

inline constexpr const char* kNotARegularFile = "not a regular file";

// A file descriptor, closed with its owner.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int get() const { return fd_; }
  // Hands the descriptor over; the handle closes nothing afterwards.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// What tells one file from another that was put at its name meanwhile.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity identity_of(const struct stat& info);

struct RegularFile {
  FileHandle handle;
  struct stat info {};
};

enum class LastName { NoLink, LinkFollowed };
// Whether the open refuses anything but a regular file, or leaves that to a caller that first checks
// where the opened file lies (the twfile scheme).
enum class FileType { Checked, LeftToCaller };

// Opens `path` for reading without waiting (a FIFO or a device never blocks the open) and, unless
// told otherwise, without following a link at its last name (the system's "Too many levels of
// symbolic links"); a folder answers the system's "Is a directory", anything else but a regular file
// "not a regular file", unless the type is left to the caller. Reads then block as usual. When the
// system refused, errno still tells why (os_error_text keeps it).
Result<RegularFile> open_regular_file(const std::filesystem::path& path, LastName last = LastName::NoLink,
                                      FileType type = FileType::Checked);

// Opens `relative` beneath the open folder `folder` in the same way, following no link at any step and
// refusing whatever would lead out of the folder (the system's "Too many levels of symbolic links" or
// "Invalid cross-device link"), so the folder's descriptor confines the open whatever the folder's
// name leads to meanwhile.
Result<RegularFile> open_regular_file_beneath(int folder, const std::filesystem::path& relative,
                                              FileType type = FileType::Checked);

// A folder held open, with the name it was opened by.
struct OpenedFolder {
  std::filesystem::path path;
  std::shared_ptr<const FileHandle> handle;
};

inline constexpr const char* kFileReplaced = "the file changed since it was chosen";

// open_regular_file, then "the file changed since it was chosen" unless it is still the file
// `expected` names (same device, inode, size and modification time).
Result<RegularFile> open_same_file(const std::filesystem::path& path, const FileIdentity& expected);

// Up to `count` bytes of the open file from `offset` on (fewer at its end), or the system's text.
Result<std::string> read_at(int fd, std::uint64_t offset, std::uint64_t count);

// What create_temporary_file does with an entry already at the name: removes it (a file or a link,
// never followed), or fails on it, for a caller that treats it as planted there.
enum class StaleEntry { Removed, Refused };

// Creates a temporary file of ours for writing, by default for the user alone (the data folder's
// downloads and previews). The creation is exclusive and refuses a link, so whatever is put at the
// name meanwhile makes it fail instead of being written through. On failure errno still tells why.
Result<FileHandle> create_temporary_file(const std::filesystem::path& path, mode_t mode = 0600,
                                         StaleEntry stale = StaleEntry::Removed);

}  // namespace tw
