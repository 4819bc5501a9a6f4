#include "raster/pixels/coverage_over.hpp"

#include "raster/pixels/byte_lanes.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace weft {
namespace {

// The colour through coverage `m`, over the pixel: each channel the colour's times m, plus the
// pixel's times what that leaves uncovered, the sum held at 255.
std::uint32_t over_pixel(std::uint32_t colour, std::uint32_t m, std::uint32_t pixel) {
    const std::uint32_t clear = 255 - multiply_byte(colour >> 24, m);
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t sum = multiply_byte(colour >> shift & 0xFF, m) + multiply_byte(pixel >> shift & 0xFF, clear);
        out |= std::min<std::uint32_t>(sum, 255) << shift;
    }
    return out;
}

// over_pixel for two pixels in 16-bit lanes: `colour` in lanes, `m` each pixel's coverage in its four lanes.
__m128i over_lanes(__m128i colour, __m128i m, __m128i pixels) {
    const __m128i covered = multiply_lanes(colour, m);
    const __m128i clear = inverse_lanes(alpha_lanes(covered));
    return _mm_adds_epu8(covered, multiply_lanes(pixels, clear));
}

// One row of `count` pixels; four at a time where the coverage of all four is neither nothing
// nor (for an opaque colour) full, which need no arithmetic.
void row_over(std::uint8_t* out, const std::uint8_t* m, int count, std::uint32_t colour) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i colour_lanes = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(colour)), zero);
    const __m128i colour_lanes2 = _mm_unpacklo_epi64(colour_lanes, colour_lanes);
    const __m128i solid = _mm_set1_epi32(static_cast<int>(colour));
    const bool opaque = colour >> 24 == 0xFF;
    int at = 0;
    for (; at + 4 <= count; at += 4) {
        std::uint32_t four = 0;
        std::memcpy(&four, m + at, 4);
        if (four == 0) continue;
        auto* to = reinterpret_cast<__m128i*>(out + std::ptrdiff_t{at} * 4);
        if (four == 0xFFFFFFFF && opaque) {
            _mm_storeu_si128(to, solid);
            continue;
        }
        // Each coverage byte spread over its pixel's four 16-bit lanes.
        const __m128i bytes = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(four)), zero);
        const __m128i spread = _mm_unpacklo_epi16(bytes, bytes);
        const __m128i low_m = _mm_unpacklo_epi32(spread, spread), high_m = _mm_unpackhi_epi32(spread, spread);
        const __m128i pixels = _mm_loadu_si128(to);
        const __m128i low = over_lanes(colour_lanes2, low_m, _mm_unpacklo_epi8(pixels, zero));
        const __m128i high = over_lanes(colour_lanes2, high_m, _mm_unpackhi_epi8(pixels, zero));
        _mm_storeu_si128(to, _mm_packus_epi16(low, high));
    }
    for (; at < count; ++at) {
        if (m[at] == 0) continue;
        std::uint8_t* pixel = out + std::ptrdiff_t{at} * 4;
        std::uint32_t word = 0;
        std::memcpy(&word, pixel, 4);
        word = m[at] == 0xFF && opaque ? colour : over_pixel(colour, m[at], word);
        std::memcpy(pixel, &word, 4);
    }
}

}  // namespace

void colour_over_through_coverage(const PixelRows& pixels, const PixelRows& coverage, std::uint32_t colour, const PixelBox& within) {
    const PixelBox box = meet(within, coverage.box);
    if (box.empty()) return;
    // A glyph's rows lie a page's width apart and are seldom in cache: asking for all of them
    // first has their loads overlap, where the rows in turn would wait for each.
    for (int row = box.top; row < box.bottom; ++row) {
        const std::uint32_t* first = pixels.at<std::uint32_t>(box.left, row);
        _mm_prefetch(reinterpret_cast<const char*>(first), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(first + (box.width() - 1)), _MM_HINT_T0);
    }
    for (int row = box.top; row < box.bottom; ++row)
        row_over(reinterpret_cast<std::uint8_t*>(pixels.at<std::uint32_t>(box.left, row)), coverage.at<const std::uint8_t>(box.left, row),
                 box.width(), colour);
}

}  // namespace weft
