#include "auto_import/file_blocks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tw::auto_import {
namespace {

struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

}  // namespace

bool read_file_blocks(const std::filesystem::path& path, std::size_t block_bytes,
                      const std::function<bool(std::span<const unsigned char>)>& on_block) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  const FileCloser closer{fd};
  std::vector<unsigned char> block(block_bytes);
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!on_block(std::span(block.data(), static_cast<std::size_t>(got)))) return false;
  }
}

}  // namespace tw::auto_import
