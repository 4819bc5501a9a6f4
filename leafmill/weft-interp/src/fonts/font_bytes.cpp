/*
 * Opens a regular font file and serves its bytes by offset, from memory or through a descriptor
 * kept open. The size taken at opening decides which: small files are copied and their descriptor
 * closed, larger ones hand the descriptor to a FontFile that closes it when destroyed. Reads then
 * pass from FontBytes to FontFile to one of two helpers, which both report a short count instead
 * of failing.
 */
#include "fonts/font_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace weft {

namespace {

// pread takes its offset as an argument and leaves the descriptor's position alone, so reads
// through one shared descriptor do not disturb each other. It may return less than asked, hence
// the loop.
std::size_t read_at(int descriptor, std::uint64_t offset, std::span<std::uint8_t> into) {
    std::size_t filled = 0;
    while (filled < into.size()) {
        const ssize_t n = ::pread(descriptor, into.data() + filled, into.size() - filled, static_cast<off_t>(offset + filled));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    return filled;
}

std::size_t copy_from(std::span<const std::uint8_t> bytes, std::uint64_t offset, std::span<std::uint8_t> into) {
    // Must come before the subtraction below, which would wrap for an offset past the end.
    if (offset >= bytes.size()) return 0;
    const std::size_t count = std::min<std::uint64_t>(into.size(), bytes.size() - offset);
    std::memcpy(into.data(), bytes.data() + offset, count);
    return count;
}

}  // namespace

FontFile::~FontFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::size_t FontFile::read(std::uint64_t offset, std::span<std::uint8_t> into) const {
    return descriptor_ >= 0 ? read_at(descriptor_, offset, into) : copy_from(contents_, offset, into);
}

FontBytes::FontBytes(SharedBuffer buffer) {
    if (buffer) data = *buffer;
    owner = std::move(buffer);
}

// data is declared before file and so is set first, while font_file still holds the pointer.
FontBytes::FontBytes(std::shared_ptr<const FontFile> font_file) : data(font_file ? font_file->contents() : std::span<const std::uint8_t>()), file(std::move(font_file)) {}

std::size_t FontBytes::read(std::uint64_t offset, std::span<std::uint8_t> into) const {
    return file ? file->read(offset, into) : copy_from(data, offset, into);
}

std::optional<Bytes> FontBytes::read_part(std::uint64_t offset, std::uint64_t length) const {
    // Compared by subtraction because offset + length could overflow: with size 100 and offset 90,
    // a length of 20 exceeds the 10 left.
    if (offset > size() || length > size() - offset) return std::nullopt;
    Bytes part(static_cast<std::size_t>(length));
    // The size dates from opening, so a file cut since then passes the range check and is caught
    // here.
    if (read(offset, part) != length) return std::nullopt;
    return part;
}

std::optional<FontBytes> open_font_file(const std::string& path, std::uint64_t max_size, std::uint64_t whole_up_to) {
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
    if (stamp.size > whole_up_to) return FontBytes(std::make_shared<const FontFile>(descriptor, stamp));
    Bytes contents(static_cast<std::size_t>(stamp.size));
    const bool whole = read_at(descriptor, 0, contents) == contents.size();  // short when the file was cut meanwhile
    ::close(descriptor);
    if (!whole) return std::nullopt;
    return FontBytes(std::make_shared<const FontFile>(std::move(contents), stamp));
}

}  // namespace weft
