#include "raster/pixels/image_reduce.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "paint/spare_words.hpp"

namespace weft {
namespace {

// The source span of reduced sample k, within the source's samples; never empty, so that a
// sample at the edge, where rounding may leave nothing, takes the nearest source sample.
struct Span {
    double low, high;
};

Span span(const ReducedAxis& axis, std::uint32_t k, std::uint32_t from) {
    const double top = from;
    double low = std::clamp(axis.origin + k * axis.step, 0.0, top), high = std::clamp(axis.origin + (k + 1) * axis.step, 0.0, top);
    if (!(high > low)) {
        low = std::min(std::floor(low), top - 1);
        high = low + 1;
    }
    return {low, high};
}

// The part of source sample `i` within a span, as a share of the span.
float weight(const Span& s, std::uint32_t i) {
    const double covered = std::min(s.high, i + 1.0) - std::max(s.low, static_cast<double>(i));
    return covered > 0 ? static_cast<float>(covered / (s.high - s.low)) : 0.0f;
}

// The source samples a span touches: touched() of them from first_touched().
std::uint32_t first_touched(const Span& s) { return static_cast<std::uint32_t>(s.low); }
std::uint32_t touched(const Span& s, std::uint32_t from) {
    return std::min(from, static_cast<std::uint32_t>(std::ceil(s.high))) - first_touched(s);
}

// Across a row: each reduced sample from a window of source samples that starts at `first`; every
// window has as many weights, the ones past the span zero, so that no count varies.
struct Windows {
    std::vector<std::uint32_t> first;
    std::vector<float> weights;  // `taps` a reduced sample
    std::uint32_t taps = 1;
};

Windows windows(const ReducedAxis& axis, std::uint32_t from) {
    Windows out;
    std::vector<Span> spans;
    for (std::uint32_t k = 0; k < axis.samples; ++k) {
        spans.push_back(span(axis, k, from));
        out.first.push_back(first_touched(spans.back()));
        out.taps = std::max(out.taps, touched(spans.back(), from));
    }
    out.weights.resize(std::size_t{axis.samples} * out.taps);
    for (std::uint32_t k = 0; k < axis.samples; ++k)
        for (std::uint32_t j = 0; j < out.taps; ++j) out.weights[std::size_t{k} * out.taps + j] = weight(spans[k], out.first[k] + j);
    return out;
}

// Down the rows, read once: each source row goes to the first reduced row it is in and to the
// next, as the spans are longer than a row.
struct Split {
    std::uint32_t first = 0;
    float upper = 0, lower = 0;  // its weights in `first` and in the next
};

std::vector<Split> splits(const ReducedAxis& axis, std::uint32_t from) {
    std::vector<Split> out(from);
    std::vector<bool> placed(from, false);
    std::uint32_t last_first = 0;
    for (std::uint32_t k = 0; k < axis.samples; ++k) {
        const Span s = span(axis, k, from);
        for (std::uint32_t i = first_touched(s), end = i + touched(s, from); i < end; ++i) {
            if (!placed[i]) {
                out[i] = Split{k, weight(s, i), 0.0f};
                placed[i] = true;
            } else if (out[i].first + 1 == k) {
                out[i].lower = weight(s, i);
            }
        }
    }
    // Rows in no span are added nowhere, after the row before them.
    for (std::uint32_t i = 0; i < from; ++i) {
        if (placed[i]) last_first = out[i].first;
        else out[i] = Split{last_first, 0.0f, 0.0f};
    }
    return out;
}

// Placements are taken to 1/4096 pixel: an image drawn again whole pixels away lands at the same
// fraction of a pixel, and so is reduced alike.
constexpr double kPlacementSteps = 4096;

// Along an upright axis placed at device coordinate `scale` * s + `offset`: the reduction, in the
// source's order, and how reduced coordinates land on the device (`placed` * r + `edge`).
struct Touched {
    ReducedAxis axis;
    double placed, edge;
};

// Onto the device pixels the axis touches, placed by whole pixels; reduced coordinates run the
// other way when `scale` < 0.
Touched touched_axis(std::uint32_t side, double scale, double unrounded_offset) {
    const double offset = std::round(unrounded_offset * kPlacementSteps) / kPlacementSteps;
    const double a = offset, b = scale * side + offset;
    const double low = std::floor(std::min(a, b)), high = std::ceil(std::max(a, b));
    const double edge = scale > 0 ? low : high;
    return {{(edge - offset) / scale, 1 / std::fabs(scale), static_cast<std::uint32_t>(std::max(1.0, high - low))}, scale > 0 ? 1.0 : -1.0, edge};
}

// An axis drawn at least as large as its samples keeps them, placed as the image is.
Touched kept_axis(std::uint32_t side, double scale, double offset) { return {{0, 1, side}, scale, offset}; }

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

std::optional<PlacedReduction> plan_reduction(std::uint32_t width, std::uint32_t height, const Matrix& to_device) {
    const bool across = std::fabs(to_device.a) < kReducedScale, down = std::fabs(to_device.d) < kReducedScale;
    if (to_device.b != 0 || to_device.c != 0 || !(across || down) || !std::isfinite(to_device.a) || !std::isfinite(to_device.d) ||
        to_device.a == 0 || to_device.d == 0)
        return std::nullopt;
    const Touched x = across ? touched_axis(width, to_device.a, to_device.e) : kept_axis(width, to_device.a, to_device.e);
    const Touched y = down ? touched_axis(height, to_device.d, to_device.f) : kept_axis(height, to_device.d, to_device.f);
    if (x.axis.samples > kMaxImageSide || y.axis.samples > kMaxImageSide || std::uint64_t{x.axis.samples} * y.axis.samples > kMaxReducedPixels)
        return std::nullopt;
    return PlacedReduction{{x.axis, y.axis}, Matrix{x.placed, 0, 0, y.placed, x.edge, y.edge}};
}

std::optional<RasterImage> reduce_image(const RasterImage& image, const Reduction& reduction) {
    const Windows columns = windows(reduction.across, image.width);
    const std::vector<Split> rows = splits(reduction.down, image.height);
    const std::uint32_t width = reduction.across.samples, height = reduction.down.samples;
    RasterImage reduced;
    reduced.width = width;
    reduced.height = height;
    reduced.interpolate = image.interpolate;
    reduced.own_soft_mask = image.own_soft_mask;
    reduced.origin = image.origin;
    reduced.pixels = take_spare_words(std::size_t{width} * height, false);
    Sums upper((std::size_t{image.width} + columns.taps) * 4, 0.0f), lower(upper.size(), 0.0f);
    Words made = image.pixels.empty() ? take_spare_words(std::size_t{image.width} * std::min(kRowsAtOnce, image.height), false) : Words{};
    std::uint32_t out_row = 0;
    const auto finish_row = [&] {
        write_row(upper, columns, reduced.pixels.data() + std::size_t{out_row} * width);
        std::swap(upper, lower);
        std::fill(lower.begin(), lower.end(), 0.0f);
        ++out_row;
    };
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
        // The rows above are whole: every source row they stand for has been added.
        while (out_row < split.first) finish_row();
        if (split.lower > 0) add_source_row<true>(row, image.width, split, upper.data(), lower.data());
        else if (split.upper > 0) add_source_row<false>(row, image.width, split, upper.data(), lower.data());
    }
    while (out_row < height) finish_row();
    keep_spare_words(std::move(made));
    return reduced;
}

}  // namespace weft
