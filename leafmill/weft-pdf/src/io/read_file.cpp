#include "io/read_file.hpp"

#include <cstdio>
#include <memory>

namespace weft {

std::optional<Bytes> read_file_bytes(const std::filesystem::path& path) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return std::nullopt;
    Bytes bytes;
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // The size is a hint only: a file that grows or shrinks meanwhile is read to its end all the same.
    bytes.resize(error ? 0 : static_cast<std::size_t>(size));
    std::size_t filled = std::fread(bytes.data(), 1, bytes.size(), file.get());
    bytes.resize(filled);
    for (std::uint8_t chunk[65536]; const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());)
        bytes.insert(bytes.end(), chunk, chunk + n);
    if (std::ferror(file.get())) return std::nullopt;
    return bytes;
}

}  // namespace weft
