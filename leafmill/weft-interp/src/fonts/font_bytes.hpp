#pragma once
// A font program's bytes, kept alive by their owner for as long as a face reads them: the decoded
// stream of an embedded program, or a font file's bytes. Files are read rather than mapped: a file
// cut short while mapped would end the process at the next read of the lost part.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "cos/object.hpp"

namespace weft {

struct FontBytes {
    FontBytes() = default;
    FontBytes(SharedBuffer buffer);  // NOLINT(google-explicit-constructor): an embedded program's bytes
    std::shared_ptr<const void> owner;
    std::span<const std::uint8_t> data;
    explicit operator bool() const { return !data.empty(); }
};

// The bytes of the regular file at `path`; nothing when it is no regular file, cannot be read, is
// empty, or is larger than `max_size` bytes.
std::optional<FontBytes> read_font_file(const std::string& path, std::uint64_t max_size);

}  // namespace weft
