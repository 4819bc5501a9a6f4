#include "fonts/font_bytes.hpp"

#include "io/read_file.hpp"

namespace weft {

FontBytes::FontBytes(SharedBuffer buffer) {
    if (buffer) data = *buffer;
    owner = std::move(buffer);
}

std::optional<FontBytes> read_font_file(const std::string& path, std::uint64_t max_size) {
    auto bytes = read_regular_file(path, max_size);
    if (!bytes || bytes->empty()) return std::nullopt;
    return FontBytes(std::make_shared<const Bytes>(std::move(*bytes)));
}

}  // namespace weft
