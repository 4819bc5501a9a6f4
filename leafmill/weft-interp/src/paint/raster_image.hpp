#pragma once
// A decoded image ready for a painting device.
#include <cstdint>
#include <vector>

namespace weft {

// Cairo's image surfaces hold at most this many pixels a side.
inline constexpr std::uint32_t kMaxImageSide = 32767;

// Rows from the top of the image; each pixel one native-endian word with alpha in the top byte
// and the colour premultiplied by it (Cairo's ARGB32). A stencil mask uses the alpha only.
struct RasterImage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    bool interpolate = false;  // smooth even when drawn larger than its pixels

    std::uint64_t bytes() const { return pixels.size() * sizeof(std::uint32_t); }
};

}  // namespace weft
