#include "fonts/font_bytes.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace weft {

FontBytes::FontBytes(SharedBuffer buffer) {
    if (buffer) data = *buffer;
    owner = std::move(buffer);
}

std::optional<FontBytes> map_font_file(const std::string& path, std::uint64_t max_size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    std::size_t size = 0;
    void* mapped = MAP_FAILED;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
        static_cast<std::uint64_t>(status.st_size) <= max_size) {
        size = static_cast<std::size_t>(status.st_size);
        mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    }
    ::close(fd);  // the mapping stays valid without the descriptor
    if (mapped == MAP_FAILED) return std::nullopt;
    FontBytes bytes;
    bytes.owner = std::shared_ptr<const void>(mapped, [size](const void* at) { ::munmap(const_cast<void*>(at), size); });
    bytes.data = {static_cast<const std::uint8_t*>(mapped), size};
    return bytes;
}

}  // namespace weft
