#include "auto_import/file_blocks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace tw::auto_import {
namespace {

struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

}  // namespace

bool read_file_blocks(const std::filesystem::path& path,
                      const std::function<bool(std::span<const unsigned char>)>& on_block) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  const FileCloser closer{fd};
  // One buffer per thread, kept and never cleared: a fresh zeroed 256 KiB block per file made the
  // four read workers of a scan slower than one thread (page faults and allocator trimming).
  thread_local const std::unique_ptr<unsigned char[]> block(new unsigned char[kFileBlockBytes]);
  for (;;) {
    const ssize_t got = ::read(fd, block.get(), kFileBlockBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!on_block(std::span(block.get(), static_cast<std::size_t>(got)))) return false;
  }
}

}  // namespace tw::auto_import
