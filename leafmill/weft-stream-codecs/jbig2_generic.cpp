#include "weft-stream-codecs/jbig2_generic.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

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

// Pixels of one row that sit side by side in the context: from `first` to `last` pixels right of
// the one being coded, `dy` rows below it, the first in the highest bit and the last in bit `shift`.
struct Window {
    int dy;
    int first;
    int last;
    int shift;
};

// The fixed pixels of each template as windows, the row being coded last; its adaptive pixels
// go in these context bits.
struct TemplateShape {
    std::array<Window, 3> windows;
    std::size_t window_count;
    std::array<int, 4> at_shifts;
    int at_count;
};

constexpr TemplateShape kShapes[] = {
    {{{{-2, -1, 1, 12}, {-1, -2, 2, 5}, {0, -4, -1, 0}}}, 3, {4, 10, 11, 15}, 4},
    {{{{-2, -1, 2, 9}, {-1, -2, 2, 4}, {0, -3, -1, 0}}}, 3, {3}, 1},
    {{{{-2, -1, 1, 7}, {-1, -2, 1, 3}, {0, -2, -1, 0}}}, 3, {2}, 1},
    {{{{-1, -3, 1, 5}, {0, -4, -1, 0}}}, 2, {4}, 1},
};

// A template's context as runs of pixels: each adaptive pixel that continues a run, as the
// default placements all do, widens that window; the others are read one by one. The window of
// the row being coded only widens to the left, so it ends at the pixel just decoded.
struct ContextLayout {
    std::vector<Window> above;
    Window current;
    std::vector<Window> lone;  // one pixel each: first == last
};

ContextLayout context_layout(int template_id, const std::array<std::int16_t, 8>& at) {
    const TemplateShape& shape = kShapes[template_id];
    std::vector<Window> windows(shape.windows.begin(), shape.windows.begin() + static_cast<std::ptrdiff_t>(shape.window_count));
    std::vector<Window> lone;
    for (int i = 0; i < shape.at_count; ++i) {
        const int dx = at[static_cast<std::size_t>(2 * i)], dy = at[static_cast<std::size_t>(2 * i + 1)];
        const int shift = shape.at_shifts[static_cast<std::size_t>(i)];
        const auto joins = [&](Window& w) {
            if (w.dy != dy) return false;
            if (dy != 0 && dx == w.last + 1 && shift == w.shift - 1) {
                w.last = dx;
                w.shift = shift;
                return true;
            }
            if (dx == w.first - 1 && shift == w.shift + (w.last - w.first) + 1) {
                w.first = dx;
                return true;
            }
            return false;
        };
        if (std::none_of(windows.begin(), windows.end(), joins)) lone.push_back({dy, dx, dx, shift});
    }
    const Window current = windows.back();
    windows.pop_back();
    return {std::move(windows), current, std::move(lone)};
}

unsigned pixel_of(const std::uint8_t* row, std::int64_t x, std::int64_t width) {
    return row && x >= 0 && x < width ? (row[x >> 3] >> (7 - (x & 7))) & 1U : 0U;
}

const std::uint8_t* row_at(const Bitmap& b, std::int64_t y) {
    return y >= 0 && y < b.height ? b.row(static_cast<std::uint32_t>(y)) : nullptr;
}

// The window's pixels for pixel 0 of row y.
unsigned first_bits(const Bitmap& b, std::uint32_t y, const Window& w) {
    const std::uint8_t* row = row_at(b, std::int64_t{y} + w.dy);
    unsigned bits = 0;
    for (int x = w.first; x <= w.last; ++x) bits = (bits << 1) | pixel_of(row, x, b.width);
    return bits;
}

// A window over a row above as the pixel being coded moves right: its bits, and the row's bytes
// with zeros past its end, where the pixels to take in are read without a bounds check. After
// pixel x the window takes in the pixel `last` + 1 right of it: for the eight pixels from a byte
// boundary x0, those from bit `feed_shift` of byte x0 / 8 + `feed_byte` on.
struct SlidingWindow {
    const std::uint8_t* bytes;
    std::size_t feed_byte;
    int feed_shift;
    unsigned bits;
    unsigned mask;
    int shift;
};

// The 32 pixels from `at` on, the first in the highest bit.
std::uint32_t big_endian_word(const std::uint8_t* at) {
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}

unsigned width_mask(const Window& w) { return (1U << (w.last - w.first + 1)) - 1; }

// Rows above the one being coded, copied with zeros after them (bits past the width included).
// The copies are made with the first row coded: a bitmap without rows may be of any width.
class PaddedRows {
public:
    PaddedRows(const Bitmap& out, const std::vector<Window>& above) : out_(out), slots_(above.size()) {
        int last = 0;
        for (const Window& w : above) last = std::max(last, w.last);
        // The last word a window reads starts at byte stride - 1 + (last + 1) / 8.
        size_ = out.stride + static_cast<std::size_t>(last + 1) / 8 + 4;
    }
    const std::uint8_t* copy(std::size_t slot, std::int64_t y) {
        if (bytes_.empty()) bytes_.resize(size_ * slots_);
        std::uint8_t* to = bytes_.data() + slot * size_;
        std::fill_n(to, size_, std::uint8_t{0});
        if (const std::uint8_t* row = row_at(out_, y)) {
            std::copy_n(row, out_.stride, to);
            if (out_.width % 8 != 0) to[out_.stride - 1] &= static_cast<std::uint8_t>(0xFF00U >> (out_.width % 8));
        }
        return to;
    }

private:
    const Bitmap& out_;
    std::size_t slots_;
    std::size_t size_ = 0;
    std::vector<std::uint8_t> bytes_;
};

// One row, on the decoder's own copy, eight pixels (one byte of the row) at a time: the pixels the
// windows above take in for them are read as one word each, and their bits are written at once.
// The count of windows above is fixed per template, so the compiler unrolls the loops over them.
template <std::size_t kAbove>
void decode_row(ArithDecoder& shared, ArithContexts& contexts, const ContextLayout& layout, PaddedRows& padded,
                const Bitmap* skip, Bitmap& out, std::uint32_t y) {
    std::array<SlidingWindow, kAbove> above;
    for (std::size_t i = 0; i < kAbove; ++i) {
        const Window& w = layout.above[i];
        const auto taken = static_cast<std::size_t>(w.last + 1);
        above[i] = {padded.copy(i, std::int64_t{y} + w.dy), taken / 8, static_cast<int>(taken % 8), first_bits(out, y, w), width_mask(w), w.shift};
    }
    unsigned current = first_bits(out, y, layout.current);
    const unsigned current_mask = width_mask(layout.current);
    const int current_shift = layout.current.shift;
    // Held in locals: the bytes the loop writes could alias anything behind a reference.
    const std::uint32_t width = out.width;
    const std::size_t lone_count = layout.lone.size();
    const Window* const lone = layout.lone.data();
    std::array<const std::uint8_t*, 4> lone_rows{};
    for (std::size_t i = 0; i < lone_count; ++i) lone_rows[i] = row_at(out, std::int64_t{y} + lone[i].dy);
    // A lone pixel of the row being coded reads pixels of the byte not yet written.
    const bool reads_own_row = std::any_of(lone, lone + lone_count, [](const Window& w) { return w.dy == 0; });
    ArithDecoder decoder = shared;
    ArithState* const states = contexts.data();
    std::uint8_t* const row = out.row(y);
    for (std::uint32_t x0 = 0; x0 < width; x0 += 8) {
        std::array<std::uint32_t, kAbove> feed;
        for (std::size_t i = 0; i < kAbove; ++i) feed[i] = big_endian_word(above[i].bytes + above[i].feed_byte + x0 / 8) << above[i].feed_shift;
        const std::uint32_t count = std::min<std::uint32_t>(8, width - x0);
        unsigned byte = 0;
        for (std::uint32_t x = x0; x < x0 + count; ++x) {
            unsigned cx = current << current_shift;
            for (std::size_t i = 0; i < kAbove; ++i) cx |= above[i].bits << above[i].shift;
            for (std::size_t i = 0; i < lone_count; ++i) cx |= pixel_of(lone_rows[i], std::int64_t{x} + lone[i].first, width) << lone[i].shift;
            unsigned bit = 0;
            if (!(skip && skip->pixel(x, y))) bit = static_cast<unsigned>(decoder.decode(states[cx]));
            byte = (byte << 1) | bit;
            if (reads_own_row) row[x / 8] |= static_cast<std::uint8_t>(bit << (7 - x % 8));
            current = ((current << 1) | bit) & current_mask;
            for (std::size_t i = 0; i < kAbove; ++i) {
                above[i].bits = ((above[i].bits << 1) | (feed[i] >> 31)) & above[i].mask;
                feed[i] <<= 1;
            }
        }
        row[x0 / 8] |= static_cast<std::uint8_t>(byte << (8 - count));
    }
    shared = decoder;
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
    const ContextLayout layout = context_layout(t, params.at);
    PaddedRows padded(out, layout.above);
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
        if (layout.above.size() == 2) decode_row<2>(decoder, contexts, layout, padded, params.skip, out, y);
        else decode_row<1>(decoder, contexts, layout, padded, params.skip, out, y);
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
