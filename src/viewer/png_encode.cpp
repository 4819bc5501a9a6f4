/*
 * Turns 8-bit RGB pixels into a complete PNG file in memory. Rows go from the top through
 * filter_png_row, which tries four filters and keeps the cheapest, and are gathered in one buffer,
 * each behind its filter type byte. zlib packs that buffer in one call, and the result is cut into
 * IDAT chunks between the header and the end chunk.
 */
#include "viewer/png_encode.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

namespace tw::viewer {
namespace {

constexpr std::size_t kPngPixelBytes = 3;
constexpr std::size_t kPngIdatChunkBytes = std::size_t{1} << 20;
constexpr std::array<std::uint8_t, 8> kPngSignature = {137, 80, 78, 71, 13, 10, 26, 10};

// Picks whichever neighbour lies nearest to left + above - upper_left. The order of the tests
// settles ties as PNG requires, left before above before upper left, since a decoder repeats the
// same choice. With 100, 120 and 110 the estimate is 110, the distances are 10, 10 and 0, and 110
// is returned.
std::uint8_t paeth_predictor(int left, int above, int upper_left) {
  const int estimate = left + above - upper_left;
  const int to_left = std::abs(estimate - left), to_above = std::abs(estimate - above),
            to_upper_left = std::abs(estimate - upper_left);
  if (to_left <= to_above && to_left <= to_upper_left) return static_cast<std::uint8_t>(left);
  if (to_above <= to_upper_left) return static_cast<std::uint8_t>(above);
  return static_cast<std::uint8_t>(upper_left);
}

void put_u32_be(std::vector<std::uint8_t>& out, std::uint32_t value) {
  // The highest byte goes first, as PNG stores its integers: 258 becomes 0, 0, 1, 2.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_png_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], std::span<const std::uint8_t> data) {
  put_u32_be(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t type_at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0L, Z_NULL, 0);
  // The checksum covers the type and the data but not the length, hence the start at type_at.
  crc = crc32_z(crc, out.data() + type_at, 4 + data.size());
  put_u32_be(out, static_cast<std::uint32_t>(crc));
}

// `row` filtered with `type` (1 to 4) into `out`; returns the sum of the filtered bytes read as signed
// numbers, which decides between the filters.
std::uint64_t apply_png_filter(std::uint8_t type, std::span<const std::uint8_t> row, std::span<const std::uint8_t> prior,
                               std::span<std::uint8_t> out) {
  // One loop per filter, the first pixel (which has nothing to its left) apart, so that no choice is
  // made per byte: a page image has millions of them.
  const std::size_t lead = std::min(row.size(), kPngPixelBytes);
  const auto run = [&](auto predict) {
    std::uint64_t sum = 0;
    const auto put = [&](std::size_t i, int predicted) {
      // The difference wraps modulo 256, which a decoder undoes: 10 predicted from 250 is stored
      // as 16 and adds 16 to the sum, while a stored 255 reads as -1 and adds 1.
      out[i] = static_cast<std::uint8_t>(row[i] - predicted);
      sum += static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(out[i]))));
    };
    for (std::size_t i = 0; i < lead; ++i) put(i, predict(0, prior[i], 0));
    for (std::size_t i = lead; i < row.size(); ++i) put(i, predict(row[i - kPngPixelBytes], prior[i], prior[i - kPngPixelBytes]));
    return sum;
  };
  switch (type) {
    case 1: return run([](int left, int, int) { return left; });
    case 2: return run([](int, int above, int) { return above; });
    case 3: return run([](int left, int above, int) { return (left + above) / 2; });
    default: return run([](int left, int above, int upper_left) { return paeth_predictor(left, above, upper_left); });
  }
}

}  // namespace

std::uint8_t filter_png_row(std::span<const std::uint8_t> row, std::span<const std::uint8_t> prior, std::span<std::uint8_t> out) {
  std::vector<std::uint8_t> trial(row.size());
  std::uint8_t best = 1;
  std::uint64_t best_sum = UINT64_MAX;
  for (std::uint8_t type = 1; type <= 4; ++type) {
    const std::uint64_t sum = apply_png_filter(type, row, prior, trial);
    if (sum <= best_sum) {  // a tie goes to the later filter
      best = type;
      best_sum = sum;
      std::copy(trial.begin(), trial.end(), out.begin());
    }
  }
  return best;
}

Result<std::vector<std::uint8_t>> encode_png_rgb(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height) {
  const std::size_t row_bytes = std::size_t{width} * kPngPixelBytes;
  if (rgb.size() < row_bytes * height) return fail("fewer pixels than the image's size");
  std::vector<std::uint8_t> filtered;
  // The extra byte per row is the filter type: 2 by 2 pixels take 2 x 7 = 14 bytes.
  filtered.reserve((row_bytes + 1) * height);
  const std::vector<std::uint8_t> zero_row(row_bytes, 0);
  std::vector<std::uint8_t> row_out(row_bytes);
  for (std::size_t y = 0; y < height; ++y) {
    const auto row = rgb.subspan(y * row_bytes, row_bytes);
    // Prediction works from the unfiltered row above, not from its filtered bytes, because a
    // decoder has restored that row by then.
    const auto prior = y == 0 ? std::span<const std::uint8_t>(zero_row) : rgb.subspan((y - 1) * row_bytes, row_bytes);
    filtered.push_back(filter_png_row(row, prior, row_out));
    filtered.insert(filtered.end(), row_out.begin(), row_out.end());
  }

  // compressBound gives room for the worst case; compress2 then overwrites packed_size with the
  // length really used, to which the buffer is cut below.
  uLongf packed_size = compressBound(filtered.size());
  std::vector<std::uint8_t> packed(packed_size);
  const int status = compress2(packed.data(), &packed_size, filtered.data(), filtered.size(), Z_BEST_SPEED);
  if (status != Z_OK) return fail(std::string("zlib: ") + zError(status));
  packed.resize(packed_size);

  std::vector<std::uint8_t> png(kPngSignature.begin(), kPngSignature.end());
  std::vector<std::uint8_t> header;
  put_u32_be(header, width);
  put_u32_be(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, adaptive filters, no interlace
  put_png_chunk(png, "IHDR", header);
  // A decoder joins the chunks back into one zlib stream, so the cuts may fall anywhere: 2.5 MiB
  // gives chunks of 1, 1 and 0.5 MiB.
  for (std::size_t at = 0; at < packed.size(); at += kPngIdatChunkBytes)
    put_png_chunk(png, "IDAT", std::span<const std::uint8_t>(packed).subspan(at, std::min(kPngIdatChunkBytes, packed.size() - at)));
  put_png_chunk(png, "IEND", {});
  return png;
}

}  // namespace tw::viewer
