#include "raster/pixels/page_conversion.hpp"

#include <emmintrin.h>

#include <bit>
#include <cstddef>
#include <cstring>
#include <span>
#include <vector>

#include "raster/pixels/byte_lanes.hpp"
#include "raster/pixels/pixel_format.hpp"

namespace weft {
namespace {

// The background put under what the page drew: the page's content is composited as a group of
// its own over a clear backdrop (so blend modes see nothing behind the first marks), then over
// the background. Both are premultiplied words of one format, so every byte blends alike.
std::uint32_t over_background(std::uint32_t pixel, std::uint32_t background) {
    const std::uint32_t clear = 255 - (pixel >> 24);
    if (clear == 0) return pixel;            // opaque: nothing shows through
    if (pixel == 0) return background;       // untouched: the background alone
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) out |= ((pixel >> shift & 0xFF) + multiply_byte(background >> shift & 0xFF, clear)) << shift;
    return out;
}

static_assert(std::endian::native == std::endian::little, "page buffers are written as little-endian words");

// An opaque native pixel as the word whose little-endian bytes are R, G, B, A.
std::uint32_t opaque_rgba_word(std::uint32_t pixel) { return (pixel & 0xFF00FF00) | (pixel >> 16 & 0xFF) | (pixel & 0xFF) << 16; }

// Opaque native pixels as words whose little-endian bytes are R, G, B, A: red and blue trade places.
__m128i opaque_rgba_words(__m128i pixels) {
    const __m128i green_alpha = _mm_set1_epi32(static_cast<int>(0xFF00FF00u)), low = _mm_set1_epi32(0xFF);
    return _mm_or_si128(_mm_and_si128(pixels, green_alpha),
                        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(pixels, 16), low), _mm_slli_epi32(_mm_and_si128(pixels, low), 16)));
}

// Four native pixels over an opaque background as R, G, B, A words, with over_background's
// arithmetic: a sum past 255 (which
// premultiplied pixels never make) carries into the next channel as there.
__m128i over_opaque_rgba_words(__m128i pixels, __m128i background_lanes) {
    const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi16(0xFF);
    const auto two = [&](__m128i lanes) {
        const __m128i sum = _mm_add_epi16(lanes, multiply_lanes(background_lanes, inverse_lanes(alpha_lanes(lanes))));
        const __m128i carried = _mm_or_si128(_mm_and_si128(sum, low), _mm_slli_epi64(_mm_srli_epi16(sum, 8), 16));
        // Red and blue trade places.
        return _mm_shufflehi_epi16(_mm_shufflelo_epi16(carried, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
    };
    return _mm_packus_epi16(two(_mm_unpacklo_epi8(pixels, zero)), two(_mm_unpackhi_epi8(pixels, zero)));
}

// One row over an opaque background, where every pixel comes out opaque: a single pass composites
// and reorders the bytes. It is the common case, and a part of every page's time. Most runs of a
// page's pixels are all untouched or all opaque, which need no blending: a block of them is
// taken whole, four pixels to a vector, the blend kept for blocks that mix.
void copy_row_over_opaque(const unsigned char* in, std::uint8_t* out, std::size_t row_bytes, std::uint32_t background) {
    constexpr std::size_t kBlockPixels = 8, kBlockBytes = kBlockPixels * 4;
    const std::uint32_t background_word = opaque_rgba_word(background);
    const __m128i background_words = _mm_set1_epi32(static_cast<int>(background_word));
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u)), zero = _mm_setzero_si128();
    const __m128i background_lanes = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(background)), zero);
    std::size_t at = 0;
    // Each block is read whole before it is written: the row may be moved onto itself.
    for (; at + kBlockBytes <= row_bytes; at += kBlockBytes) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at + 16));
        auto* to = reinterpret_cast<__m128i*>(out + at);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_or_si128(first, second), zero)) == 0xFFFF) {
            _mm_storeu_si128(to, background_words);
            _mm_storeu_si128(to + 1, background_words);
        } else if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(_mm_and_si128(first, second), alpha), alpha)) == 0xFFFF) {
            _mm_storeu_si128(to, opaque_rgba_words(first));
            _mm_storeu_si128(to + 1, opaque_rgba_words(second));
        } else {
            _mm_storeu_si128(to, over_opaque_rgba_words(first, background_lanes));
            _mm_storeu_si128(to + 1, over_opaque_rgba_words(second, background_lanes));
        }
    }
    for (; at < row_bytes; at += 4) {
        std::uint32_t pixel;
        std::memcpy(&pixel, in + at, 4);
        pixel = opaque_rgba_word(over_background(pixel, background));
        std::memcpy(out + at, &pixel, 4);
    }
}

}  // namespace

void page_to_rgba(const PixelRows& drawn, std::uint8_t* out, std::uint32_t background) {
    const std::uint32_t alpha = background >> 24;
    const auto width = static_cast<std::size_t>(drawn.box.width());
    const std::size_t row_bytes = width * 4;
    std::vector<std::uint32_t> row(alpha == 255 ? 0 : width);
    const std::span<const std::uint8_t> row_bytes_view(reinterpret_cast<const std::uint8_t*>(row.data()), row.size() * 4);
    for (int y = drawn.box.top; y < drawn.box.bottom; ++y) {
        const auto* in = reinterpret_cast<const unsigned char*>(drawn.at<const std::uint32_t>(drawn.box.left, y));
        std::uint8_t* to = out + static_cast<std::size_t>(y - drawn.box.top) * row_bytes;
        if (alpha == 255) {
            copy_row_over_opaque(in, to, row_bytes, background);
            continue;
        }
        std::memcpy(row.data(), in, row_bytes);
        if (alpha != 0)
            for (std::uint32_t& pixel : row) pixel = over_background(pixel, background);
        native_premultiplied_to_rgba(row_bytes_view, std::span(to, row_bytes));
    }
}

}  // namespace weft
