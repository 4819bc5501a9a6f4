#pragma once
// A font program's bytes, kept alive by their owner for as long as a face reads them: the decoded
// stream of an embedded program, or a font file mapped read-only, of which only the parts a face
// reads are ever loaded (a CJK collection holds tens of megabytes for the one face a page needs).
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

// The regular file at `path` mapped read-only; nothing when it cannot be opened or mapped, is
// empty, or is larger than `max_size` bytes.
std::optional<FontBytes> map_font_file(const std::string& path, std::uint64_t max_size);

}  // namespace weft
