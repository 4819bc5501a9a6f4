#include "weft-stream-codecs/jbig2_generic.hpp"

#include <algorithm>
#include <cstring>

#include "weft-stream-codecs/ccitt.hpp"

namespace weft::jbig2 {

std::array<std::int16_t, 8> default_at(int template_id) {
    if (template_id == 0) return {3, -1, -3, -1, 2, -2, -2, -2};
    if (template_id == 1) return {3, -1, 0, 0, 0, 0, 0, 0};
    return {2, -1, 0, 0, 0, 0, 0, 0};
}

std::size_t generic_context_count(int template_id) {
    static constexpr std::size_t kCounts[] = {1U << 16, 1U << 13, 1U << 10, 1U << 10};
    return kCounts[template_id & 3];
}

namespace {

// The rows a context reads, found once per row: null outside the bitmap.
struct ContextRows {
    const std::uint8_t* above2;
    const std::uint8_t* above1;
    const std::uint8_t* current;
    std::array<const std::uint8_t*, 4> at;
    std::int64_t width;

    unsigned pixel(const std::uint8_t* row, std::int64_t x) const {
        return row && x >= 0 && x < width ? (row[x >> 3] >> (7 - (x & 7))) & 1U : 0U;
    }
};

ContextRows context_rows(const Bitmap& b, std::uint32_t y, const std::array<std::int16_t, 8>& at) {
    auto row = [&](std::int64_t r) -> const std::uint8_t* {
        return r >= 0 && r < b.height ? b.row(static_cast<std::uint32_t>(r)) : nullptr;
    };
    return {row(std::int64_t{y} - 2), row(std::int64_t{y} - 1), row(y),
            {row(y + at[1]), row(y + at[3]), row(y + at[5]), row(y + at[7])}, b.width};
}

// The context of pixel x of the row, bit positions fixed per template with the adaptive pixels in
// their own positions wherever they are placed.
unsigned generic_context(const ContextRows& r, std::int64_t x, int template_id, const std::array<std::int16_t, 8>& at) {
    auto p2 = [&](std::int64_t dx) { return r.pixel(r.above2, x + dx); };
    auto p1 = [&](std::int64_t dx) { return r.pixel(r.above1, x + dx); };
    auto p0 = [&](std::int64_t dx) { return r.pixel(r.current, x + dx); };
    auto a = [&](int i) { return r.pixel(r.at[static_cast<std::size_t>(i)], x + at[static_cast<std::size_t>(2 * i)]); };
    switch (template_id) {
        case 0:
            return (a(3) << 15) | (p2(-1) << 14) | (p2(0) << 13) | (p2(1) << 12) | (a(2) << 11) | (a(1) << 10) |
                   (p1(-2) << 9) | (p1(-1) << 8) | (p1(0) << 7) | (p1(1) << 6) | (p1(2) << 5) | (a(0) << 4) |
                   (p0(-4) << 3) | (p0(-3) << 2) | (p0(-2) << 1) | p0(-1);
        case 1:
            return (p2(-1) << 12) | (p2(0) << 11) | (p2(1) << 10) | (p2(2) << 9) | (p1(-2) << 8) | (p1(-1) << 7) |
                   (p1(0) << 6) | (p1(1) << 5) | (p1(2) << 4) | (a(0) << 3) | (p0(-3) << 2) | (p0(-2) << 1) | p0(-1);
        case 2:
            return (p2(-1) << 9) | (p2(0) << 8) | (p2(1) << 7) | (p1(-2) << 6) | (p1(-1) << 5) | (p1(0) << 4) |
                   (p1(1) << 3) | (a(0) << 2) | (p0(-2) << 1) | p0(-1);
        default:
            return (p1(-3) << 9) | (p1(-2) << 8) | (p1(-1) << 7) | (p1(0) << 6) | (p1(1) << 5) | (a(0) << 4) |
                   (p0(-4) << 3) | (p0(-3) << 2) | (p0(-2) << 1) | p0(-1);
    }
}

constexpr unsigned kTypicalContext[] = {0x9B25, 0x0795, 0x00E5, 0x0195};

void copy_row_above(Bitmap& out, std::uint32_t y) {
    if (y > 0 && out.stride > 0) std::memcpy(out.row(y), out.row(y - 1), out.stride);
}

}  // namespace

void decode_generic(Context& context, ArithDecoder& decoder, ArithContexts& contexts, const GenericParams& params,
                    Bitmap& out) {
    const int t = params.template_id & 3;
    if (contexts.size() < generic_context_count(t)) contexts.resize(generic_context_count(t));
    bool typical = false;
    for (std::uint32_t y = 0; y < out.height; ++y) {
        context.tick(out.width + 1);
        if (params.typical_prediction) {
            typical ^= decoder.decode(contexts[kTypicalContext[t]]) != 0;
            if (typical) {
                copy_row_above(out, y);
                continue;
            }
        }
        const ContextRows rows = context_rows(out, y, params.at);
        for (std::uint32_t x = 0; x < out.width; ++x) {
            if (params.skip && params.skip->pixel(x, y)) continue;
            const unsigned cx = generic_context(rows, x, t, params.at);
            if (decoder.decode(contexts[cx])) out.set(x, y, 1);
        }
    }
}

std::size_t decode_generic_mmr(Context& context, std::span<const std::uint8_t> data, Bitmap& out) {
    if (out.width == 0 || out.height == 0) return 0;
    CcittParams params;
    params.k = -1;
    params.columns = out.width;
    params.rows = out.height;
    params.black_is_1 = true;
    context.tick(static_cast<std::uint64_t>(out.width) * out.height / 8 + 1);
    const CcittResult result = ccitt_decode(data, params, context.limit, context.cancel);
    const std::size_t copied = std::min(result.step.data.size(), out.bits.size());
    std::copy_n(result.step.data.begin(), copied, out.bits.begin());
    if (result.step.failure) {
        if (std::holds_alternative<LimitExceeded>(*result.step.failure))
            throw DecodeError{DecodeError::Kind::Limit, "a bitmap exceeds the decode limit"};
        if (context.cancel && context.cancel->load()) throw DecodeError{DecodeError::Kind::Cancelled, "decoding was cancelled"};
        fail("damaged MMR data");
    }
    return result.bytes_used;
}

std::size_t refinement_context_count(int template_id) { return template_id == 0 ? 1U << 13 : 1U << 10; }

void decode_refinement(Context& context, ArithDecoder& decoder, ArithContexts& contexts,
                       const RefinementParams& params, Bitmap& out) {
    const int t = params.template_id & 1;
    if (contexts.size() < refinement_context_count(t)) contexts.resize(refinement_context_count(t));
    const Bitmap& ref = *params.reference;
    bool typical = false;
    const unsigned typical_context = t == 0 ? 0x0010 : 0x0008;
    for (std::uint32_t y = 0; y < out.height; ++y) {
        context.tick(out.width + 1);
        if (params.typical_prediction) typical ^= decoder.decode(contexts[typical_context]) != 0;
        const std::int64_t ry = static_cast<std::int64_t>(y) - params.dy;
        for (std::uint32_t x = 0; x < out.width; ++x) {
            const std::int64_t rx = static_cast<std::int64_t>(x) - params.dx;
            auto c = [&](int i, int j) { return static_cast<unsigned>(out.pixel(x + i, y + j)); };
            auto r = [&](int i, int j) { return static_cast<unsigned>(ref.pixel(rx + i, ry + j)); };
            if (typical) {
                // Inside a uniform 3x3 neighbourhood of the reference the pixel is predicted.
                const unsigned centre = r(0, 0);
                bool uniform = true;
                for (int j = -1; j <= 1 && uniform; ++j)
                    for (int i = -1; i <= 1 && uniform; ++i) uniform = r(i, j) == centre;
                if (uniform) {
                    if (centre) out.set(x, y, 1);
                    continue;
                }
            }
            unsigned cx;
            if (t == 0) {
                cx = (c(params.at[0], params.at[1]) << 12) | (c(0, -1) << 11) | (c(1, -1) << 10) | (c(-1, 0) << 9) |
                     (r(params.at[2], params.at[3]) << 8) | (r(0, -1) << 7) | (r(1, -1) << 6) | (r(-1, 0) << 5) |
                     (r(0, 0) << 4) | (r(1, 0) << 3) | (r(-1, 1) << 2) | (r(0, 1) << 1) | r(1, 1);
            } else {
                cx = (c(-1, -1) << 9) | (c(0, -1) << 8) | (c(1, -1) << 7) | (c(-1, 0) << 6) | (r(0, -1) << 5) |
                     (r(-1, 0) << 4) | (r(0, 0) << 3) | (r(1, 0) << 2) | (r(0, 1) << 1) | r(1, 1);
            }
            if (decoder.decode(contexts[cx])) out.set(x, y, 1);
        }
    }
}

}  // namespace weft::jbig2
