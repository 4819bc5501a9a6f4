#pragma once
// The image and tile sizes a JPEG 2000 stream declares, read before the decoder sees it: the
// decoder builds its tile bookkeeping while reading the header, before any size can be checked.
// And whether the stream brings a palette of its own.
#include <cstdint>
#include <optional>

#include "image/image_samples.hpp"

namespace weft {

struct JpxDeclaredSize {
    std::uint64_t width = 0, height = 0;
    std::uint64_t components = 0;
    std::uint64_t tiles = 0;
};

// Whether a JP2 file's header holds a palette box.
bool jp2_has_palette(ByteSpan data);

// From the SIZ marker of a bare codestream or of a JP2 file's codestream box; nothing when the
// marker is missing, short or names an empty image or tile.
std::optional<JpxDeclaredSize> read_jpx_declared_size(ByteSpan data);

// What the decoder keeps per tile and component while it reads the header (its coding
// parameters), counted against the decode limit; measured near 2.4 KiB, rounded up.
inline constexpr std::uint64_t kJpxBytesPerTileComponent = 4096;

}  // namespace weft
