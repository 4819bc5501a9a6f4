#pragma once
// Page previews as JPEG: baseline JFIF, YCbCr with chroma halved both ways, quality 70 over the
// standard tables, the standard Huffman tables, no restart markers.
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.hpp"

namespace tw::viewer {

inline constexpr int kPreviewJpegQuality = 70;

// `rgba` holds width x height x 4 bytes, rows from the top; alpha is ignored. Fails with the
// encoder's reason.
Result<std::vector<std::uint8_t>> encode_preview_jpeg(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

}  // namespace tw::viewer
