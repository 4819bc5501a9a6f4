#include "raster/pixels/soft_mask_values.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace weft {
namespace {

using ByteTable = std::array<std::uint8_t, 256>;

struct Backdrop {
    float r, g, b;  // 0-255
};

Backdrop backdrop_of(const SoftMaskStyle& style) { return {style.backdrop.r * 255, style.backdrop.g * 255, style.backdrop.b * 255}; }

// A pixel's coverage before the transfer function, 0-255.
float luminosity_coverage(std::uint32_t pixel, const Backdrop& back) {
    // The group over its backdrop: premultiplied colour plus the backdrop showing through.
    const float a = static_cast<float>(pixel >> 24) / 255;
    const float r = static_cast<float>(pixel >> 16 & 0xFF) + back.r * (1 - a);
    const float g = static_cast<float>(pixel >> 8 & 0xFF) + back.g * (1 - a);
    const float b = static_cast<float>(pixel & 0xFF) + back.b * (1 - a);
    return std::clamp(0.3f * r + 0.59f * g + 0.11f * b, 0.0f, 255.0f);
}

float alpha_coverage(std::uint32_t pixel) { return std::clamp(static_cast<float>(pixel >> 24) / 255 * 255, 0.0f, 255.0f); }

// The coverage rounded to the nearest level.
std::uint8_t level(float coverage) { return static_cast<std::uint8_t>(coverage + 0.5f); }

// The mask's value for each level of coverage.
ByteTable transfer_table(const SoftMaskStyle& style) {
    ByteTable out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = style.transfer.size() == 256 ? level(std::clamp(style.transfer[i], 0.0f, 1.0f) * 255) : static_cast<std::uint8_t>(i);
    return out;
}

// The levels of the luminosity coverage of a row's pixels from `from` on, four at a time, in the
// same single-precision operations in the same order as `luminosity_coverage`, so with the same
// roundings; returns where it stopped, fewer than four pixels before `to`.
std::size_t luminosity_levels_by_fours(const std::uint32_t* pixels, std::size_t from, std::size_t to, const Backdrop& back, std::uint8_t* levels) {
#if defined(__SSE2__)
    const __m128 k255 = _mm_set1_ps(255), one = _mm_set1_ps(1), zero = _mm_setzero_ps(), half = _mm_set1_ps(0.5f);
    const __m128 back_r = _mm_set1_ps(back.r), back_g = _mm_set1_ps(back.g), back_b = _mm_set1_ps(back.b);
    const __m128 weight_r = _mm_set1_ps(0.3f), weight_g = _mm_set1_ps(0.59f), weight_b = _mm_set1_ps(0.11f);
    const __m128i byte = _mm_set1_epi32(0xFF);
    const auto channel = [&](__m128i p, int shift) { return _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(p, shift), byte)); };
    const auto load = [&](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + at)); };
    const auto same = [](__m128i a, __m128i b) { return _mm_cmpeq_epi32(a, b); };
    // Stretches of one pixel value take the level of the last pixel computed: the empty and flat
    // areas that make up most of a page-sized mask.
    __m128i last = _mm_set1_epi32(static_cast<int>(pixels[from]));
    __m128i last_level = _mm_set1_epi8(static_cast<char>(level(luminosity_coverage(pixels[from], back))));
    while (from + 4 <= to) {
        if (from + 16 <= to) {
            const __m128i all = _mm_and_si128(_mm_and_si128(same(load(from), last), same(load(from + 4), last)),
                                              _mm_and_si128(same(load(from + 8), last), same(load(from + 12), last)));
            if (_mm_movemask_epi8(all) == 0xFFFF) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + from), last_level);
                from += 16;
                continue;
            }
        }
        const __m128i p = load(from);
        const __m128 a = _mm_div_ps(_mm_cvtepi32_ps(_mm_srli_epi32(p, 24)), k255);
        const __m128 through = _mm_sub_ps(one, a);
        const __m128 r = _mm_add_ps(channel(p, 16), _mm_mul_ps(back_r, through));
        const __m128 g = _mm_add_ps(channel(p, 8), _mm_mul_ps(back_g, through));
        const __m128 b = _mm_add_ps(channel(p, 0), _mm_mul_ps(back_b, through));
        __m128 coverage = _mm_add_ps(_mm_add_ps(_mm_mul_ps(weight_r, r), _mm_mul_ps(weight_g, g)), _mm_mul_ps(weight_b, b));
        coverage = _mm_min_ps(_mm_max_ps(coverage, zero), k255);
        const __m128i level32 = _mm_cvttps_epi32(_mm_add_ps(coverage, half));
        const __m128i level8 = _mm_packus_epi16(_mm_packs_epi32(level32, level32), level32);
        const auto four = static_cast<std::uint32_t>(_mm_cvtsi128_si32(level8));
        std::memcpy(levels + from, &four, 4);
        last = _mm_shuffle_epi32(p, _MM_SHUFFLE(3, 3, 3, 3));
        last_level = _mm_set1_epi8(static_cast<char>(four >> 24));
        from += 4;
    }
#else
    (void)pixels, (void)to, (void)back, (void)levels;
#endif
    return from;
}

}  // namespace

void soft_mask_values(const PixelRows& drawn, const PixelRows& mask, const SoftMaskStyle& style) {
    const PixelBox& box = drawn.box;
    if (box.empty()) return;
    const ByteTable transfer = transfer_table(style);
    const bool identity = style.transfer.size() != 256;
    // An alpha mask's value depends on the alpha alone.
    ByteTable by_alpha{};
    for (std::uint32_t a = 0; a < 256; ++a) by_alpha[a] = transfer[level(alpha_coverage(a << 24))];
    const Backdrop back = backdrop_of(style);
    const auto row_width = static_cast<std::size_t>(box.width());
    std::vector<std::uint8_t> levels(identity ? 0 : row_width);
    for (int y = box.top; y < box.bottom; ++y) {
        // Image surfaces' rows are whole words.
        const auto* pixels = drawn.at<const std::uint32_t>(box.left, y);
        std::uint8_t* out = mask.at<std::uint8_t>(box.left, y);
        if (!style.luminosity) {
            for (std::size_t x = 0; x < row_width; ++x) out[x] = by_alpha[pixels[x] >> 24];
            continue;
        }
        // Without a transfer function the levels are the values.
        std::uint8_t* to = identity ? out : levels.data();
        for (std::size_t x = luminosity_levels_by_fours(pixels, 0, row_width, back, to); x < row_width; ++x)
            to[x] = level(luminosity_coverage(pixels[x], back));
        if (!identity)
            for (std::size_t x = 0; x < row_width; ++x) out[x] = transfer[levels[x]];
    }
}

}  // namespace weft
