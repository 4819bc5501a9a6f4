#include "io/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace weft {
namespace {

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// One read, repeated when a signal interrupts it; negative on an error.
ssize_t read_some(int fd, std::uint8_t* into, std::size_t size) {
    ssize_t n = 0;
    do n = ::read(fd, into, size);
    while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace

std::optional<Bytes> read_regular_file(const std::filesystem::path& path, std::uint64_t max_size) {
    // Opened without waiting, so that a FIFO under the name cannot hold the caller; the type check
    // on the open descriptor then turns it away.
    const Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    struct stat status {};
    if (file.fd < 0 || ::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) > max_size)
        return std::nullopt;
    // The size is a hint only: a file that shrinks meanwhile ends early, and one that grows is read
    // on, within the limit.
    Bytes bytes(static_cast<std::size_t>(status.st_size));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = read_some(file.fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    for (std::uint8_t chunk[65536];;) {
        const ssize_t n = read_some(file.fd, chunk, sizeof chunk);
        if (n < 0 || static_cast<std::uint64_t>(n) > max_size - bytes.size()) return std::nullopt;
        if (n == 0) return bytes;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

}  // namespace weft
