#pragma once
// A page's straight R, G, B, A bytes written as a PNG file, its rows handed to the encoder as
// they are: RGB when every pixel is opaque (the alpha bytes are dropped as rows are encoded), RGBA
// otherwise, with a white background colour; rows unfiltered, deflated at level 4.
#include <cstdint>
#include <span>
#include <string>

namespace weft {

// False when the file cannot be written or `rgba` is not `width` x `height` x 4 bytes.
bool write_rgba_png(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, const std::string& path);

}  // namespace weft
