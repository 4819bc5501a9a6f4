#pragma once
// A decoded image ready for a painting device.
#include <cstdint>
#include <functional>
#include <optional>

#include "paint/words.hpp"

namespace weft {

// Cairo's image surfaces hold at most this many pixels a side.
inline constexpr std::uint32_t kMaxImageSide = 32767;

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
    // The image object it was made from (its number and generation), so that a device may keep
    // what it makes of the grid within a page; none for an inline image or a shading.
    std::optional<std::uint64_t> object;

    std::uint64_t bytes() const { return pixels.size() * sizeof(std::uint32_t); }
};

}  // namespace weft
