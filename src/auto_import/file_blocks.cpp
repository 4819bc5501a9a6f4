#include "auto_import/file_blocks.hpp"

#include <unistd.h>

#include <cerrno>
#include <memory>

namespace tw::auto_import {

std::optional<FileIdentity> read_file_blocks(const std::filesystem::path& path,
                                             const std::function<bool(std::span<const unsigned char>)>& on_block) {
  auto file = open_regular_file(path);
  if (!file) return std::nullopt;
  const int fd = file->handle.get();
  // One buffer per thread, kept and never cleared: a fresh zeroed 256 KiB block per file made the
  // four read workers of a scan slower than one thread (page faults and allocator trimming).
  thread_local const std::unique_ptr<unsigned char[]> block(new unsigned char[kFileBlockBytes]);
  for (;;) {
    const ssize_t got = ::read(fd, block.get(), kFileBlockBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return identity_of(file->info);
    if (!on_block(std::span(block.get(), static_cast<std::size_t>(got)))) return std::nullopt;
  }
}

}  // namespace tw::auto_import
