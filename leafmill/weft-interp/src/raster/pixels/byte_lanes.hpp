#pragma once
// Pixel arithmetic on bytes with the rounding Cairo's compositor uses, x * y / 255 to the nearest:
// one byte at a time, and in SSE2 16-bit lanes, each lane a byte of one of two 32-bit pixels.
#include <emmintrin.h>

#include <cstdint>

namespace weft {

// x * y / 255 rounded, for bytes.
inline std::uint32_t multiply_byte(std::uint32_t x, std::uint32_t y) {
    const std::uint32_t t = x * y + 0x80;
    return ((t >> 8) + t) >> 8;
}

// multiply_byte in each lane.
inline __m128i multiply_lanes(__m128i x, __m128i y) {
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, y), _mm_set1_epi16(0x80));
    return _mm_srli_epi16(_mm_add_epi16(_mm_srli_epi16(t, 8), t), 8);
}

// Each pixel's alpha lane (its top byte) copied to its four lanes.
inline __m128i alpha_lanes(__m128i lanes) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(lanes, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}

// 255 minus each lane.
inline __m128i inverse_lanes(__m128i lanes) { return _mm_xor_si128(lanes, _mm_set1_epi16(0xFF)); }

}  // namespace weft
