#pragma once
// Pixel arithmetic in SSE2 16-bit lanes, each lane a byte of one of two 32-bit pixels, with the
// rounding Cairo's compositor uses: x * y / 255 to the nearest.
#include <emmintrin.h>

namespace weft {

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
