#include "fonts/font_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace weft {

FontFile::~FontFile() { ::close(descriptor_); }

std::size_t FontFile::read(std::uint64_t offset, std::span<std::uint8_t> into) const {
    std::size_t filled = 0;
    while (filled < into.size()) {
        const ssize_t n = ::pread(descriptor_, into.data() + filled, into.size() - filled, static_cast<off_t>(offset + filled));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    return filled;
}

FontBytes::FontBytes(SharedBuffer buffer) {
    if (buffer) data = *buffer;
    owner = std::move(buffer);
}

FontBytes::FontBytes(std::shared_ptr<const FontFile> font_file) : file(std::move(font_file)) {}

std::size_t FontBytes::read(std::uint64_t offset, std::span<std::uint8_t> into) const {
    if (file) return file->read(offset, into);
    if (offset >= data.size()) return 0;
    const std::size_t count = std::min<std::uint64_t>(into.size(), data.size() - offset);
    std::memcpy(into.data(), data.data() + offset, count);
    return count;
}

std::optional<Bytes> FontBytes::read_part(std::uint64_t offset, std::uint64_t length) const {
    if (offset > size() || length > size() - offset) return std::nullopt;
    Bytes part(static_cast<std::size_t>(length));
    if (read(offset, part) != length) return std::nullopt;
    return part;
}

std::optional<FontBytes> open_font_file(const std::string& path, std::uint64_t max_size) {
    // Opened without waiting, so that a FIFO under the name cannot hold the caller; the type check
    // on the open descriptor then turns it away.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return std::nullopt;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0 || static_cast<std::uint64_t>(status.st_size) > max_size) {
        ::close(descriptor);
        return std::nullopt;
    }
    const FileStamp stamp{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), static_cast<std::uint64_t>(status.st_size),
                          status.st_ctim.tv_sec, status.st_ctim.tv_nsec};
    return FontBytes(std::make_shared<const FontFile>(descriptor, stamp));
}

}  // namespace weft
