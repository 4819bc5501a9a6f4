#pragma once
// The samples an image filter produces, before colour.
#include <cstdint>
#include <optional>

#include "cos/object.hpp"

namespace weft {

struct ImageSamples {
    std::uint32_t width = 0, height = 0;
    int components = 1;
    int bits = 8;  // per component
    Bytes data;    // rows of ceil(width * components * bits / 8) bytes
    // JPEG 2000: an alpha channel (8 bits, one per pixel, same size), and the codestream's own
    // colour (when the image dictionary names none).
    Bytes alpha;
    Bytes icc_profile;
    bool damaged = false;  // the data ended early or was damaged; the rows before it are kept

    std::uint64_t row_bytes() const { return (std::uint64_t{width} * static_cast<std::uint64_t>(components) * static_cast<std::uint64_t>(bits) + 7) / 8; }
};

}  // namespace weft
