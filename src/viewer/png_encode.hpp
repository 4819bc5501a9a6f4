#pragma once
// PNG files of 8-bit RGB pixels: IHDR, IDAT and IEND only. Each row takes whichever of the Sub, Up,
// Average and Paeth filters gives the smallest sum of its bytes read as signed numbers (a tie goes to
// the later filter; None is never used), and the rows are deflated for speed.
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.hpp"

namespace tw::viewer {

// `row` below `prior` (zeros above the first row) filtered into `out` by the rule above; returns the
// filter type (1 to 4) it chose.
std::uint8_t filter_png_row(std::span<const std::uint8_t> row, std::span<const std::uint8_t> prior, std::span<std::uint8_t> out);

// `rgb` holds width x height x 3 bytes, rows from the top. Fails with zlib's reason.
Result<std::vector<std::uint8_t>> encode_png_rgb(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height);

}  // namespace tw::viewer
