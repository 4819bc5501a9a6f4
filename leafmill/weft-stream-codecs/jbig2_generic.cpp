#include "weft-stream-codecs/jbig2_generic.hpp"

#include <algorithm>
#include <bit>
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
// default placements all do, widens that window. The window of the row being coded only widens to
// the left, so it ends at the pixel just decoded; the pixels of other rows that join no run are
// windows of one pixel.
struct ContextLayout {
    std::vector<Window> other_rows;
    Window current;
    std::vector<Window> lone_own;  // pixels of the row being coded left of its window (first == last)
    unsigned kept = 0;             // the bits that stay in the context, one place up, as the pixel coded moves right
    unsigned follows = 0;          // the bits that hold the pixel just decoded: the current window's lowest, and lone ones
};

// In each window all but the lowest bit move up one place and stay; the lowest takes in the pixel
// the window newly covers.
unsigned kept_bits(const std::vector<Window>& other_rows, const Window& current) {
    unsigned kept = 0;
    const auto keep = [&kept](const Window& w) { kept |= ((1U << (w.last - w.first)) - 1) << (w.shift + 1); };
    std::for_each(other_rows.begin(), other_rows.end(), keep);
    keep(current);
    return kept;
}

ContextLayout context_layout(int template_id, const std::array<std::int16_t, 8>& at) {
    const TemplateShape& shape = kShapes[template_id];
    std::vector<Window> windows(shape.windows.begin(), shape.windows.begin() + static_cast<std::ptrdiff_t>(shape.window_count));
    std::vector<Window> lone, lone_own;
    unsigned follows = 1U << windows.back().shift;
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
        if (std::any_of(windows.begin(), windows.end(), joins)) continue;
        // A pixel of the row being coded at or right of the one coded is not decoded yet, so 0.
        if (dy != 0) lone.push_back({dy, dx, dx, shift});
        else if (dx == -1) follows |= 1U << shift;
        else if (dx < -1) lone_own.push_back({dy, dx, dx, shift});
    }
    const Window current = windows.back();
    windows.pop_back();
    windows.insert(windows.end(), lone.begin(), lone.end());
    const unsigned kept = kept_bits(windows, current);
    return {std::move(windows), current, std::move(lone_own), kept, follows};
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

// Rows other than the one being coded, copied with zeros around them (bits past the width
// included), as far as an adaptive pixel may reach. The copies are made with the first row coded:
// a bitmap without rows may be of any width.
class PaddedRows {
public:
    static constexpr std::size_t kMargin = 17;  // bytes each side: 128 pixels and the byte they start in

    PaddedRows(const Bitmap& out, std::size_t slots) : out_(out), slots_(slots), size_(out.stride + 2 * kMargin) {}
    // Row y at `kMargin` bytes in.
    const std::uint8_t* copy(std::size_t slot, std::int64_t y) {
        if (bytes_.empty()) bytes_.resize(size_ * slots_);
        std::uint8_t* to = bytes_.data() + slot * size_;
        std::fill_n(to, size_, std::uint8_t{0});
        if (const std::uint8_t* row = row_at(out_, y)) {
            std::copy_n(row, out_.stride, to + kMargin);
            if (out_.width % 8 != 0) to[kMargin + out_.stride - 1] &= static_cast<std::uint8_t>(0xFF00U >> (out_.width % 8));
        }
        return to;
    }

private:
    const Bitmap& out_;
    std::size_t slots_;
    std::size_t size_;
    std::vector<std::uint8_t> bytes_;
};

// A window over another row as the pixel being coded moves right: after pixel x it takes in the
// pixel `last` + 1 right of it, into context bit `bit`. For the eight pixels from a byte boundary
// x0, those are the eight from bit `feed_shift` of byte x0 / 8 + `feed_byte` of the padded copy.
struct Feed {
    const std::uint8_t* bytes;
    std::size_t feed_byte;
    unsigned feed_shift;
    std::uint64_t bit;

    unsigned pixels(std::uint32_t x0) const {
        const std::uint8_t* at = bytes + feed_byte + x0 / 8;
        return ((unsigned{at[0]} << 8 | at[1]) >> (8 - feed_shift)) & 0xFF;
    }
};

// For four pixels, the first in the highest bit: 1 in the 16-bit lane of each pixel set, the
// first pixel's lane lowest. Multiplied by a context bit, it places that bit for each of the four.
constexpr std::array<std::uint64_t, 16> kLanes = [] {
    std::array<std::uint64_t, 16> lanes{};
    for (unsigned pixels = 0; pixels < 16; ++pixels)
        for (unsigned i = 0; i < 4; ++i)
            if (pixels & (8U >> i)) lanes[pixels] |= std::uint64_t{1} << (16 * i);
    return lanes;
}();

// What each of the eight pixels from x0 adds to the context of the pixel after it, from the rows
// other than the one being coded: for all the windows at once, with no shift by a count that
// varies, as those are slow.
std::array<std::uint16_t, 8> taken_in(const std::vector<Feed>& feeds, std::uint32_t x0) {
    std::uint64_t first = 0, second = 0;
    for (const Feed& feed : feeds) {
        const unsigned pixels = feed.pixels(x0);
        first |= kLanes[pixels >> 4] * feed.bit;
        second |= kLanes[pixels & 15] * feed.bit;
    }
    std::array<std::uint16_t, 8> bits;
    for (unsigned k = 0; k < 4; ++k) {
        bits[k] = static_cast<std::uint16_t>(first >> (16 * k));
        bits[k + 4] = static_cast<std::uint16_t>(second >> (16 * k));
    }
    return bits;
}

// Lone pixels of the row being coded: their bits in the context of pixel x.
class LonePixels {
public:
    LonePixels(const std::vector<Window>& pixels, const std::uint8_t* row, std::uint32_t width)
        : pixels_(pixels), row_(row), width_(width) {}
    unsigned bits(std::int64_t x) const {
        unsigned bits = 0;
        for (const Window& w : pixels_) bits |= pixel_of(row_, x + w.first, width_) << w.shift;
        return bits;
    }

private:
    const std::vector<Window>& pixels_;
    const std::uint8_t* row_;
    std::uint32_t width_;
};

// The states of contexts `cx` and `cx | follows`, the first in the low half.
template <bool kAdjacent>
std::uint32_t state_pair(const ArithState* states, unsigned cx, unsigned follows) {
    std::array<ArithState, 2> pair;
    if constexpr (kAdjacent) std::memcpy(&pair, states + cx, sizeof pair);
    else pair = {states[cx], states[cx | follows]};
    return std::bit_cast<std::uint32_t>(pair);
}

// One row, on the decoder's own copy, eight pixels (one byte of the row) at a time. The context is
// carried from pixel to pixel: its windows' bits move up one place and take in one pixel each,
// the pixel just decoded and, for the other rows, pixels worked out for the eight at once. The
// next pixel's context is then known but for the pixel being decoded, so both states it may use
// are read while that pixel is decoded, which picks one: each decode waits on the one before for a
// choice, not for a read from memory. Skipped pixels, lone pixels of the row being coded and a
// context that holds the pixel just decoded twice, all rare, have a loop of their own (`kRare`),
// so that the common one keeps what it needs in registers.
template <bool kRare>
[[gnu::noinline]] void decode_row(ArithDecoder& shared, ArithContexts& contexts, const ContextLayout& layout,
                                  PaddedRows& padded, std::vector<Feed>& feeds, const Bitmap* skip, Bitmap& out,
                                  std::uint32_t y) {
    unsigned next = first_bits(out, y, layout.current) << layout.current.shift;
    for (std::size_t i = 0; i < feeds.size(); ++i) {
        const Window& w = layout.other_rows[i];
        const auto taken = static_cast<std::size_t>(w.last + 1 + 8 * PaddedRows::kMargin);
        feeds[i] = {padded.copy(i, std::int64_t{y} + w.dy), taken / 8, static_cast<unsigned>(taken % 8), std::uint64_t{1} << w.shift};
        next |= first_bits(out, y, w) << w.shift;
    }
    std::uint8_t* const row = out.row(y);
    const std::uint32_t width = out.width;
    const LonePixels lone_own(layout.lone_own, row, width);
    next |= lone_own.bits(0);
    // Held in locals: the bytes the loop writes could alias anything behind a reference.
    const unsigned kept = layout.kept, follows = kRare ? layout.follows : 1;
    ArithDecoder decoder = shared;
    ArithState* const states = contexts.data();
    // The states the next pixel uses after a 0 and after a 1.
    std::uint32_t pair = state_pair<!kRare>(states, next, follows);
    unsigned bit = 0;
    for (std::uint32_t x0 = 0; x0 < width; x0 += 8) {
        const std::array<std::uint16_t, 8> taken = taken_in(feeds, x0);
        const std::uint32_t count = std::min<std::uint32_t>(8, width - x0);
        unsigned skipped = 0;
        if constexpr (kRare) {
            if (skip)
                for (std::uint32_t x = x0; x < x0 + 8; ++x) skipped = (skipped << 1) | static_cast<unsigned>(skip->pixel(x, y));
        }
        unsigned byte = 0;
        for (std::uint32_t k = 0; k < count; ++k) {
            const unsigned cx = next | (follows & (0U - bit));
            const auto state = std::bit_cast<ArithState>(static_cast<std::uint16_t>(bit ? pair >> 16 : pair));
            next = ((cx << 1) & kept) | taken[k];
            if constexpr (kRare) next |= lone_own.bits(std::int64_t{x0} + k + 1);
            pair = state_pair<!kRare>(states, next, follows);
            bit = 0;
            // Either state read ahead may be the one just adapted.
            if (!(skipped & 0x80))
                bit = static_cast<unsigned>(decoder.decode(states[cx], state, [&] { pair = state_pair<!kRare>(states, next, follows); }));
            byte = (byte << 1) | bit;
            if constexpr (kRare) {
                skipped <<= 1;
                // The lone pixels of this row read it before the byte is done.
                row[x0 / 8] |= static_cast<std::uint8_t>(bit << (7 - k));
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
    PaddedRows padded(out, layout.other_rows.size());
    std::vector<Feed> feeds(layout.other_rows.size());
    const bool rare = params.skip || !layout.lone_own.empty() || layout.follows != 1;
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
        if (rare) decode_row<true>(decoder, contexts, layout, padded, feeds, params.skip, out, y);
        else decode_row<false>(decoder, contexts, layout, padded, feeds, params.skip, out, y);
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

namespace {

// Rows the refinement context reads, each copied so that bit x + 8 of the copy is the pixel the
// region's column x sees in it (the reference's pixels shifted by its offset), with zeros outside
// the bitmap: columns -1 to width + 1 then read without bounds checks.
class ShiftedRow {
public:
    explicit ShiftedRow(std::uint32_t width) : bytes_((std::size_t{width} + 2) / 8 + 3) {}

    // Row y of `b`, its pixel x - dx at column x.
    const std::uint8_t* copy(const Bitmap& b, std::int64_t y, std::int64_t dx) {
        const std::uint8_t* row = row_at(b, y);
        for (std::size_t k = 0; k < bytes_.size(); ++k) bytes_[k] = row ? eight_pixels(row, b.width, static_cast<std::int64_t>(k) * 8 - 8 - dx) : 0;
        return bytes_.data();
    }

    static unsigned pixel(const std::uint8_t* shifted, std::uint32_t x) { return (shifted[(x + 8) >> 3] >> (7 - ((x + 8) & 7))) & 1U; }

private:
    // Pixels x to x + 7 of a row of `width`, the first in the highest bit.
    static std::uint8_t eight_pixels(const std::uint8_t* row, std::uint32_t width, std::int64_t x) {
        if (x >= std::int64_t{width} || x <= -8) return 0;
        const std::int64_t byte = x >= 0 ? x / 8 : -1;
        const int shift = static_cast<int>(x - byte * 8);
        const std::int64_t last = (std::int64_t{width} - 1) / 8;
        const unsigned high = byte >= 0 ? row[byte] : 0U, low = byte + 1 <= last ? row[byte + 1] : 0U;
        unsigned pixels = ((high << 8 | low) << shift) >> 8;
        // Bits past the width are not pixels, whatever the row holds there.
        if (x + 8 > width) pixels &= 0xFFU << (x + 8 - width);
        return static_cast<std::uint8_t>(pixels);
    }

    std::vector<std::uint8_t> bytes_;
};

// The 3 x 3 pixels around the one being coded that a refinement context reads: columns x - 1 to
// x + 1 of the row above in bits 11 to 9, and of the reference's three rows around it in bits 8
// to 0, the leftmost pixel of each row highest. The context of either template is made of these
// bits and the pixel just decoded; they move one column right with a shift and four new pixels.
constexpr unsigned kWindowKept = 0b110110110110;

// Template 0 with its adaptive pixels where they are by default: the pixel above left and the
// reference's pixel above left, both in the window.
unsigned template0_context(unsigned window, unsigned left) { return (window & 0xE00) << 1 | left << 9 | (window & 0x1FF); }
unsigned template1_context(unsigned window, unsigned left) {
    return ((window >> 2) & 0x3A0) | left << 6 | ((window >> 1) & 0x1C) | (window & 3);
}

enum class RefinementShape { Template0, Template0Moved, Template1 };

// Pixel by pixel as the templates read them, the context carried from one pixel to the next
// rather than gathered again; each pixel is written as decoded, as a moved adaptive pixel may read
// it, and rows decoded stay when decoding fails.
template <RefinementShape kShape>
void decode_refinement_rows(Context& context, ArithDecoder& decoder, ArithContexts& contexts, const RefinementParams& params,
                            Bitmap& out) {
    const Bitmap& ref = *params.reference;
    const unsigned typical_context = kShape == RefinementShape::Template1 ? 0x0008 : 0x0010;
    ShiftedRow above(out.width), ref_above(out.width), ref_level(out.width), ref_below(out.width);
    bool typical = false;
    for (std::uint32_t y = 0; y < out.height; ++y) {
        context.tick(out.width + 1);
        if (params.typical_prediction) typical ^= decoder.decode(contexts[typical_context]) != 0;
        const std::int64_t ry = static_cast<std::int64_t>(y) - params.dy;
        const std::uint8_t* rows[4] = {above.copy(out, std::int64_t{y} - 1, 0), ref_above.copy(ref, ry - 1, params.dx),
                                       ref_level.copy(ref, ry, params.dx), ref_below.copy(ref, ry + 1, params.dx)};
        const auto column_pixels = [&rows](std::uint32_t x) {
            return ShiftedRow::pixel(rows[0], x) << 9 | ShiftedRow::pixel(rows[1], x) << 6 | ShiftedRow::pixel(rows[2], x) << 3 |
                   ShiftedRow::pixel(rows[3], x);
        };
        // Columns -1, 0 and 1 for pixel 0; column -1 is at bit 7 of the copies' first byte.
        unsigned window = column_pixels(0) << 1 | column_pixels(1);
        window |= ((rows[0][0] & 1U) << 11) | ((rows[1][0] & 1U) << 8) | ((rows[2][0] & 1U) << 5) | ((rows[3][0] & 1U) << 2);
        std::uint8_t* const row = out.row(y);
        unsigned left = 0;
        for (std::uint32_t x = 0; x < out.width; ++x) {
            const unsigned around = window & 0x1FF;
            unsigned bit;
            // Inside a uniform 3 x 3 neighbourhood of the reference the pixel is predicted.
            if (typical && (around == 0 || around == 0x1FF)) {
                bit = around & 1;
            } else {
                unsigned cx = kShape == RefinementShape::Template1 ? template1_context(window, left) : template0_context(window, left);
                if constexpr (kShape == RefinementShape::Template0Moved) {
                    const std::int64_t rx = static_cast<std::int64_t>(x) - params.dx;
                    cx = (cx & ~0x1100U) | static_cast<unsigned>(out.pixel(std::int64_t{x} + params.at[0], std::int64_t{y} + params.at[1])) << 12 |
                         static_cast<unsigned>(ref.pixel(rx + params.at[2], ry + params.at[3])) << 8;
                }
                bit = static_cast<unsigned>(decoder.decode(contexts[cx]));
            }
            row[x >> 3] |= static_cast<std::uint8_t>(bit << (7 - (x & 7)));
            left = bit;
            window = ((window << 1) & kWindowKept) | column_pixels(x + 2);
        }
    }
}

}  // namespace

void decode_refinement(Context& context, ArithDecoder& decoder, ArithContexts& contexts,
                       const RefinementParams& params, Bitmap& out) {
    const int t = params.template_id & 1;
    if (contexts.size() < refinement_context_count(t)) contexts.resize(refinement_context_count(t));
    const bool moved = params.at[0] != -1 || params.at[1] != -1 || params.at[2] != -1 || params.at[3] != -1;
    if (t == 1) decode_refinement_rows<RefinementShape::Template1>(context, decoder, contexts, params, out);
    else if (moved) decode_refinement_rows<RefinementShape::Template0Moved>(context, decoder, contexts, params, out);
    else decode_refinement_rows<RefinementShape::Template0>(context, decoder, contexts, params, out);
}

}  // namespace weft::jbig2
