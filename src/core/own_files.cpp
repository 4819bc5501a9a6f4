/*
 * Opens files for reading and checks the descriptor it got rather than the name, so a name that
 * changes meanwhile cannot alter the answer. Both ways of opening, by path and beneath a folder,
 * end in regular_file_opened, which takes ownership of the descriptor and fills in its stat data.
 * open_same_file adds an identity check on that data. Reading at an offset and creating temporary
 * files stand apart from this path.
 */
#include "core/own_files.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.hpp"

namespace tw {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FileIdentity identity_of(const struct stat& info) {
  // The modification time becomes one nanosecond count: 2 s and 5 ns give 2000000005.
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                      static_cast<std::uint64_t>(info.st_size),
                      std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec};
}

namespace {

constexpr int kReadWithoutWaiting = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// The file just opened without waiting (`fd`), checked for its type unless that is left to the caller,
// and set to block on reads again.
Result<RegularFile> regular_file_opened(int fd, FileType type) {
  // The handle owns the descriptor from here on, so each failing return below closes it.
  RegularFile file{FileHandle(fd), {}};
  if (file.handle.get() < 0) return fail(os_error_text(errno));
  if (::fstat(file.handle.get(), &file.info) != 0) return fail(os_error_text(errno));
  // Returned before the flags are touched, so this descriptor still has O_NONBLOCK set and may be
  // a folder.
  if (type == FileType::LeftToCaller) return file;
  if (S_ISDIR(file.info.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(file.info.st_mode)) return fail(kNotARegularFile);
  const int status = ::fcntl(file.handle.get(), F_GETFL);
  // Clears O_NONBLOCK alone and keeps the other status flags.
  if (status < 0 || ::fcntl(file.handle.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return fail(os_error_text(errno));
  return file;
}

}  // namespace

Result<RegularFile> open_regular_file(const std::filesystem::path& path, LastName last, FileType type) {
  return regular_file_opened(::open(path.c_str(), kReadWithoutWaiting | (last == LastName::NoLink ? O_NOFOLLOW : 0)), type);
}

Result<RegularFile> open_regular_file_beneath(int folder, const std::filesystem::path& relative, FileType type) {
  // Zeroed because openat2 refuses a nonzero mode when no file is to be created.
  open_how how{};
  how.flags = kReadWithoutWaiting;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // An empty name would fail with ENOENT; "." opens the folder itself, which the type check then
  // refuses unless it is left to the caller.
  const std::string name = relative.empty() ? "." : relative.string();
  return regular_file_opened(static_cast<int>(::syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how)), type);
}

Result<RegularFile> open_same_file(const std::filesystem::path& path, const FileIdentity& expected) {
  auto file = open_regular_file(path);
  if (!file) return file;
  if (identity_of(file->info) != expected) return fail(kFileReplaced);
  return file;
}

Result<std::string> read_at(int fd, std::uint64_t offset, std::uint64_t count) {
  std::string out(count, '\0');
  std::uint64_t got = 0;
  // pread may return less than asked, so it repeats until full or at the end: with count 10 and 6
  // bytes left, it gets 6, then 0, and the text is cut to 6.
  while (got < count) {
    const ssize_t n = ::pread(fd, out.data() + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  out.resize(got);
  return out;
}

Result<FileHandle> create_temporary_file(const std::filesystem::path& path, mode_t mode, StaleEntry stale) {
  // unlink removes a link itself, never what it points to.
  if (stale == StaleEntry::Removed && ::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
  // O_EXCL makes an entry that appears after the unlink fail the open with EEXIST.
  FileHandle handle(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (handle.get() < 0) return fail(os_error_text(errno));
  return handle;
}

}  // namespace tw
