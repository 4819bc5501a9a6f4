#include "raster/image_reduce.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "raster/spare_words.hpp"

namespace weft {
namespace {

// The reduced side along an axis drawn at `scale` device pixels per image pixel.
std::uint32_t reduced_side(std::uint32_t side, double scale) {
    if (!(scale < kBilinearScale)) return side;
    const double spanned = std::ceil(side * scale);
    return spanned < side ? static_cast<std::uint32_t>(std::max(1.0, spanned)) : side;
}

// Output sample k of an axis reduced from `from` samples to `to` stands for the source span
// [k * from / to, (k + 1) * from / to), at least one sample wide; in units of 1 / to it is
// [k * from, (k + 1) * from), and source sample i is [i * to, (i + 1) * to). A source sample's
// weight in an output sample is the part of the span it covers, so an output's weights sum to one.
float weight(std::uint64_t from, std::uint64_t to, std::uint64_t k, std::uint64_t i) {
    const std::uint64_t low = std::max(k * from, i * to), high = std::min((k + 1) * from, (i + 1) * to);
    return high > low ? static_cast<float>(static_cast<double>(high - low) / static_cast<double>(from)) : 0.0f;
}

// Across a row: each output sample from a window of source samples that starts at `first`; every
// window has as many weights, the ones past the span zero, so that no count varies.
struct Windows {
    std::vector<std::uint32_t> first;
    std::vector<float> weights;  // `taps` an output sample
    std::uint32_t taps = 1;
};

Windows windows(std::uint32_t from, std::uint32_t to) {
    Windows out;
    out.first.resize(to);
    for (std::uint64_t k = 0; k < to; ++k) {
        out.first[k] = static_cast<std::uint32_t>(k * from / to);
        out.taps = std::max(out.taps, static_cast<std::uint32_t>(((k + 1) * from - 1) / to) - out.first[k] + 1);
    }
    out.weights.resize(std::size_t{to} * out.taps);
    for (std::uint64_t k = 0; k < to; ++k)
        for (std::uint32_t j = 0; j < out.taps; ++j) out.weights[k * out.taps + j] = weight(from, to, k, out.first[k] + j);
    return out;
}

// Down the rows, read once: each source row goes to the output row it starts in and to the next.
struct Split {
    std::uint32_t first;
    float upper, lower;  // its weights in `first` and in the next
};

std::vector<Split> splits(std::uint32_t from, std::uint32_t to) {
    std::vector<Split> out(from);
    for (std::uint64_t i = 0; i < from; ++i) {
        const std::uint64_t k = i * to / from;
        out[i] = Split{static_cast<std::uint32_t>(k), weight(from, to, k, i), k + 1 < to ? weight(from, to, k + 1, i) : 0.0f};
    }
    return out;
}

// Channel sums of a row of source samples, four floats a sample, and room past the row that stays
// zero for the last windows' taps.
using Sums = std::vector<float>;

// A source row's weighted channels added to the sums of the output row it starts in and, when
// it straddles two, of the next.
template <bool kStraddles>
void add_source_row(const std::uint32_t* row, std::size_t width, const Split& split, float* upper, float* lower) {
    const __m128i zero = _mm_setzero_si128();
    const __m128 to_upper = _mm_set1_ps(split.upper), to_lower = _mm_set1_ps(split.lower);
    const auto add = [&](std::size_t at, __m128i words) {
        const __m128 pixel = _mm_cvtepi32_ps(words);
        _mm_storeu_ps(upper + at, _mm_add_ps(_mm_loadu_ps(upper + at), _mm_mul_ps(to_upper, pixel)));
        if constexpr (kStraddles) _mm_storeu_ps(lower + at, _mm_add_ps(_mm_loadu_ps(lower + at), _mm_mul_ps(to_lower, pixel)));
    };
    std::size_t x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        const __m128i low = _mm_unpacklo_epi8(pixels, zero), high = _mm_unpackhi_epi8(pixels, zero);
        add(x * 4, _mm_unpacklo_epi16(low, zero));
        add(x * 4 + 4, _mm_unpackhi_epi16(low, zero));
        add(x * 4 + 8, _mm_unpacklo_epi16(high, zero));
        add(x * 4 + 12, _mm_unpackhi_epi16(high, zero));
    }
    for (; x < width; ++x) add(x * 4, _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(row[x])), zero), zero));
}

// An output row from the sums of its source rows, averaged across and rounded; the channels
// saturate at 255. Rounding keeps the colour within its alpha, as the sums of premultiplied
// colour are within the sums of alpha. `kTaps` is the windows' taps when known here, else zero.
template <std::uint32_t kTaps>
void write_row(const Sums& sums, const Windows& columns, std::uint32_t* out) {
    const std::uint32_t taps = kTaps ? kTaps : columns.taps;
    const __m128 half = _mm_set1_ps(0.5f);
    const float* weights = columns.weights.data();
    for (std::size_t k = 0; k < columns.first.size(); ++k, weights += taps) {
        const float* at = sums.data() + std::size_t{columns.first[k]} * 4;
        __m128 sum = half;
        for (std::uint32_t j = 0; j < taps; ++j) sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(weights[j]), _mm_loadu_ps(at + j * 4)));
        const __m128i words = _mm_cvttps_epi32(sum);
        const __m128i shorts = _mm_packs_epi32(words, words);
        out[k] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(shorts, shorts)));
    }
}

// The same, the loop over the taps unrolled for the few that reductions of up to three times have.
void write_row(const Sums& sums, const Windows& columns, std::uint32_t* out) {
    switch (columns.taps) {
        case 2: return write_row<2>(sums, columns, out);
        case 3: return write_row<3>(sums, columns, out);
        case 4: return write_row<4>(sums, columns, out);
        default: return write_row<0>(sums, columns, out);
    }
}

// Source rows read a few at a time from an image made by rows.
constexpr std::uint32_t kRowsAtOnce = 16;

}  // namespace

std::optional<ImageSize> reduced_size(ImageSize size, const Matrix& to_device, std::uint64_t most_pixels) {
    const ImageSize reduced{reduced_side(size.width, std::hypot(to_device.a, to_device.b)),
                            reduced_side(size.height, std::hypot(to_device.c, to_device.d))};
    if (reduced == size || std::uint64_t{reduced.width} * reduced.height > most_pixels) return std::nullopt;
    return reduced;
}

std::optional<RasterImage> reduce_image(const RasterImage& image, ImageSize size) {
    const Windows columns = windows(image.width, size.width);
    const std::vector<Split> rows = splits(image.height, size.height);
    RasterImage reduced;
    reduced.width = size.width;
    reduced.height = size.height;
    reduced.interpolate = image.interpolate;
    reduced.own_soft_mask = image.own_soft_mask;
    reduced.object = image.object;
    reduced.pixels = take_spare_words(std::size_t{size.width} * size.height, false);
    Sums upper((std::size_t{image.width} + columns.taps) * 4, 0.0f), lower(upper.size(), 0.0f);
    Words made = image.pixels.empty() ? take_spare_words(std::size_t{image.width} * std::min(kRowsAtOnce, image.height), false) : Words{};
    std::uint32_t out_row = 0;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint32_t* row = nullptr;
        if (image.pixels.empty()) {
            const std::uint32_t in_made = y % kRowsAtOnce;
            if (in_made == 0 && !image.rows(std::min(kRowsAtOnce, image.height - y), made.data())) {
                keep_spare_words(std::move(made));
                keep_spare_words(std::move(reduced.pixels));
                return std::nullopt;
            }
            row = made.data() + std::size_t{in_made} * image.width;
        } else {
            row = image.pixels.data() + std::size_t{y} * image.width;
        }
        const Split split = rows[y];
        if (split.first != out_row) {
            // The row above is whole: every source row it stands for has been added.
            write_row(upper, columns, reduced.pixels.data() + std::size_t{out_row} * size.width);
            std::swap(upper, lower);
            std::fill(lower.begin(), lower.end(), 0.0f);
            out_row = split.first;
        }
        if (split.lower > 0) add_source_row<true>(row, image.width, split, upper.data(), lower.data());
        else add_source_row<false>(row, image.width, split, upper.data(), lower.data());
    }
    write_row(upper, columns, reduced.pixels.data() + std::size_t{out_row} * size.width);
    keep_spare_words(std::move(made));
    return reduced;
}

}  // namespace weft
