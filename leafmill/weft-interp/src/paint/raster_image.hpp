#pragma once
// A decoded image ready for a painting device.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "paint/words.hpp"

namespace weft {

// Cairo's image surfaces hold at most this many pixels a side.
inline constexpr std::uint32_t kMaxImageSide = 32767;

// An image object as drawn: its number and generation, and the colour space it was drawn in when
// that was looked up where it is drawn (a name in the resources), which then decides its colours
// as much as the object does; null when the object alone does.
struct ImageOrigin {
    std::uint64_t object = 0;
    std::shared_ptr<const void> space;
    auto operator<=>(const ImageOrigin&) const = default;
};

// Rows from the top of the image; each pixel one native-endian word with alpha in the top byte
// and the colour premultiplied by it (Cairo's ARGB32). A stencil mask uses the alpha only.
struct RasterImage {
    std::uint32_t width = 0, height = 0;
    Words pixels;  // written whole by whatever makes the image
    // In place of `pixels`, for an image larger than it is drawn: makes the next `count` rows
    // (`width` words each) into `out`, top to bottom, each row once; false when cancelled.
    std::function<bool(std::uint32_t count, std::uint32_t* out)> rows;
    bool interpolate = false;  // smooth even when drawn larger than its pixels
    bool own_soft_mask = false;  // its alpha is its own soft mask, which replaces the state's
    // What it was made from, so that a device may keep what it makes of the grid within a page;
    // none for an inline image or a shading.
    std::optional<ImageOrigin> origin;

    std::uint64_t bytes() const { return pixels.size() * sizeof(std::uint32_t); }
};

}  // namespace weft
