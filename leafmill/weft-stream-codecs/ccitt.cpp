/*
 * Decodes CCITT fax data into packed rows of one bit a pixel. For each row, ccitt_decode aligns
 * the input where asked, takes end-of-line codes and tags, picks one- or two-dimensional coding,
 * then inverts, masks and appends the result. RowDecoder carries the state between rows, a bit
 * position and the colour changes of the row above, so one decoder has to take the rows in order.
 * Run lengths come from tables indexed by the next 13 bits. Reading past the input yields zeros,
 * and the past_end() checks turn that into damage.
 */
#include "weft-stream-codecs/ccitt.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "weft-stream-codecs/ccitt_codes.hpp"

namespace weft {
namespace {

constexpr unsigned kPeekBits = 13;  // the longest run code

struct RunEntry {
    std::int16_t run = -1;  // -1: no code starts with these bits
    std::uint8_t length = 0;
};
using RunTable = std::array<RunEntry, 1U << kPeekBits>;

// Enters a code in all the slots whose leading bits equal it, so one lookup finds the run before
// the code's length is known. The 4-bit code 0111 has value 7 and shift 9, and fills slots 3584 to
// 4095. No code may be longer than kPeekBits, or the shift would wrap.
void add_codes(RunTable& table, std::span<const ccitt::RunCode> codes) {
    for (const auto& code : codes) {
        const unsigned length = static_cast<unsigned>(std::strlen(code.bits));
        unsigned value = 0;
        for (unsigned i = 0; i < length; ++i) value = (value << 1) | (code.bits[i] == '1' ? 1U : 0U);
        const unsigned shift = kPeekBits - length;
        for (unsigned low = 0; low < (1U << shift); ++low)
            table[(value << shift) | low] = {static_cast<std::int16_t>(code.run), static_cast<std::uint8_t>(length)};
    }
}

const RunTable& run_table(int colour) {
    static const auto tables = [] {
        std::array<RunTable, 2> t{};
        add_codes(t[0], ccitt::white_codes());
        add_codes(t[0], ccitt::shared_makeup_codes());
        add_codes(t[1], ccitt::black_codes());
        add_codes(t[1], ccitt::shared_makeup_codes());
        return t;
    }();
    return tables[static_cast<std::size_t>(colour)];
}

// Reads bits from the most significant end of each byte. The position may run beyond the data
// without an error, so callers test past_end() after reading.
class Bits {
public:
    explicit Bits(std::span<const std::uint8_t> data) : data_(data) {}
    // `count` bits from the current position; zeros past the end.
    unsigned peek(unsigned count) const {
        unsigned value = 0;
        for (unsigned i = 0; i < count; ++i) {
            const std::size_t at = pos_ + i;
            const unsigned bit = at < data_.size() * 8 ? (data_[at >> 3] >> (7 - (at & 7))) & 1U : 0U;
            value = (value << 1) | bit;
        }
        return value;
    }
    void skip(unsigned count) { pos_ += count; }
    void align() { pos_ = (pos_ + 7) & ~std::size_t{7}; }
    // Standing exactly at the end is still valid, since the last code may finish on the last bit.
    bool past_end() const { return pos_ > data_.size() * 8; }
    bool at_end() const { return pos_ >= data_.size() * 8; }
    std::size_t bytes_used() const { return std::min((pos_ + 7) / 8, data_.size()); }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

enum class Mode { Pass, Horizontal, Vertical, EndOfBlock, Invalid };

struct ModeCode {
    Mode mode;
    int offset;  // for vertical modes, a1 - b1
};

// Tries the mode codes from shortest to longest. No code is the start of another, so at most one
// test succeeds, and its bits are skipped before returning. Invalid leaves the position where it
// was.
ModeCode read_mode(Bits& bits) {
    const unsigned peek = bits.peek(7);
    if (peek >> 6 == 1) return bits.skip(1), ModeCode{Mode::Vertical, 0};
    if (peek >> 4 == 0b011) return bits.skip(3), ModeCode{Mode::Vertical, 1};
    if (peek >> 4 == 0b010) return bits.skip(3), ModeCode{Mode::Vertical, -1};
    if (peek >> 4 == 0b001) return bits.skip(3), ModeCode{Mode::Horizontal, 0};
    if (peek >> 3 == 0b0001) return bits.skip(4), ModeCode{Mode::Pass, 0};
    if (peek >> 1 == 0b000011) return bits.skip(6), ModeCode{Mode::Vertical, 2};
    if (peek >> 1 == 0b000010) return bits.skip(6), ModeCode{Mode::Vertical, -2};
    if (peek == 0b0000011) return bits.skip(7), ModeCode{Mode::Vertical, 3};
    if (peek == 0b0000010) return bits.skip(7), ModeCode{Mode::Vertical, -3};
    if (bits.peek(12) == 1) return bits.skip(12), ModeCode{Mode::EndOfBlock, 0};
    return {Mode::Invalid, 0};
}

// One run of `colour`: make-up codes followed by a terminating code. -1 when no code matches.
std::int64_t read_run(Bits& bits, int colour) {
    const RunTable& table = run_table(colour);
    std::int64_t total = 0;
    for (;;) {
        const RunEntry entry = table[bits.peek(kPeekBits)];
        if (entry.run < 0) return -1;
        bits.skip(entry.length);
        total += entry.run;
        // Values from 64 up are make-up codes and ask for another code: a run of 200 is 192 and
        // then 8. A multiple of 64 still ends with the code for 0.
        if (entry.run < 64) return total;
        if (bits.past_end()) return -1;
    }
}

// Sets the pixels from `from` up to but not including `to`; 3 to 6 gives 0x1C in the first byte.
// Bits are ORed in, so the row has to start cleared, and an empty range does nothing.
void fill(std::uint8_t* row, std::int64_t from, std::int64_t to) {
    for (std::int64_t x = from; x < to; ++x) row[x >> 3] |= static_cast<std::uint8_t>(0x80U >> (x & 7));
}

class RowDecoder {
public:
    RowDecoder(std::span<const std::uint8_t> input, std::int64_t columns) : bits_(input), columns_(columns) {
        // The row above the first one counts as all white: it has no change before the right edge.
        reference_ = {columns_, columns_, columns_};
    }

    enum class Row { Done, EndOfBlock, Damaged };

    // One row of white and black runs, white first. Its black pixels are set in `row`, which
    // comes in cleared.
    Row decode_1d(std::uint8_t* row) {
        current_.clear();
        std::int64_t x = 0;
        int colour = 0;
        while (x < columns_) {
            const std::int64_t run = read_run(bits_, colour);
            if (run < 0 || bits_.past_end()) return Row::Damaged;
            const std::int64_t end = std::min(x + run, columns_);
            if (colour) fill(row, x, end);
            // Zero-length runs are recorded too. That keeps even entries as changes to black and
            // odd ones as changes to white, which decode_2d relies on.
            current_.push_back(end);
            x = end;
            colour = 1 - colour;
        }
        finish_row();
        return Row::Done;
    }

    // One row coded against the row above (two-dimensional coding).
    Row decode_2d(std::uint8_t* row) {
        current_.clear();
        // Starts before the first pixel, so that a change at pixel 0 of the row above can still be
        // b1.
        std::int64_t a0 = -1;
        int colour = 0;
        // Index into the changes of the row above. It can move back as well as forward, because a
        // negative vertical offset may leave a0 to the left of changes already passed.
        std::size_t b = 0;
        while (a0 < columns_) {
            while (b > 0 && reference_[b - 1] > a0) --b;
            while (reference_[b] <= a0 && b + 1 < reference_.size()) ++b;
            // b1 has to be a change away from the current colour: an even entry for white, an odd
            // one for black. With changes at 3 and 8 above, the row start gives b1 = 3 and b2 = 8.
            // After a vertical code with offset 0, a0 is 3, the colour is black and b1 is 8.
            if ((b & 1) != static_cast<std::size_t>(colour)) ++b;
            const std::int64_t b1 = b < reference_.size() ? reference_[b] : columns_;
            const std::int64_t b2 = b + 1 < reference_.size() ? reference_[b + 1] : columns_;
            const std::int64_t start = std::max<std::int64_t>(a0, 0);
            const ModeCode mode = read_mode(bits_);
            if (bits_.past_end()) return Row::Damaged;
            switch (mode.mode) {
                case Mode::Pass:
                    if (colour) fill(row, start, b2);
                    // No change is recorded, as the run goes on in the same colour past b2.
                    a0 = b2;
                    break;
                case Mode::Horizontal: {
                    const std::int64_t run1 = read_run(bits_, colour);
                    const std::int64_t run2 = run1 < 0 ? -1 : read_run(bits_, 1 - colour);
                    if (run2 < 0 || bits_.past_end()) return Row::Damaged;
                    const std::int64_t a1 = std::min(start + run1, columns_);
                    const std::int64_t a2 = std::min(a1 + run2, columns_);
                    // One of the two runs is black: the first if the current colour is black,
                    // otherwise the second. The colour is the same after the pair.
                    fill(row, colour ? start : a1, colour ? a1 : a2);
                    current_.push_back(a1);
                    current_.push_back(a2);
                    a0 = a2;
                    break;
                }
                case Mode::Vertical: {
                    const std::int64_t a1 = b1 + mode.offset;
                    // A change has to lie right of a0 and within the row. Position 0 is allowed at
                    // the row start, for a row that begins with black.
                    if (a1 < start || a1 > columns_ || (a1 == a0 && a0 >= 0)) return Row::Damaged;
                    if (colour) fill(row, start, a1);
                    current_.push_back(a1);
                    colour = 1 - colour;
                    a0 = a1;
                    break;
                }
                case Mode::EndOfBlock:
                    if (a0 < 0) return Row::EndOfBlock;
                    return Row::Damaged;
                case Mode::Invalid: return Row::Damaged;
            }
        }
        finish_row();
        return Row::Done;
    }

    // End-of-line codes here, each after any zero fill bits, with the one-bit tag that follows
    // each of them when rows may be coded either way. Returns how many were read; `one_d` is the
    // last tag read.
    int skip_end_of_lines(bool tagged, bool& one_d) {
        int count = 0;
        for (;;) {
            unsigned zeros = 0;
            while (zeros < kMaxFillBits && bits_.peek(zeros + 1) == 0 && !bits_.at_end()) ++zeros;
            // An end-of-line code is at least 11 zeros and then a 1. Other bits were merely peeked
            // at, so the row decoder starts on them unchanged.
            if (zeros < 11 || bits_.peek(zeros + 1) != 1) return count;
            bits_.skip(zeros + 1);
            ++count;
            if (tagged) {
                one_d = bits_.peek(1) == 1;
                bits_.skip(1);
            }
        }
    }

    Bits& bits() { return bits_; }

private:
    // Zero bits an end-of-line code may be padded with (byte alignment at most adds seven).
    static constexpr unsigned kMaxFillBits = 24;

    // Makes this row the reference for the next one. decode_2d needs all three end entries: the
    // first stops its search, the colour step may reach the second, and b2 then reads the third.
    void finish_row() {
        reference_.swap(current_);
        reference_.insert(reference_.end(), {columns_, columns_, columns_});
    }

    Bits bits_;
    std::int64_t columns_;
    std::vector<std::int64_t> reference_;
    std::vector<std::int64_t> current_;
};

}  // namespace

CcittResult ccitt_decode(std::span<const std::uint8_t> input, const CcittParams& params, std::uint64_t limit,
                         const std::atomic<bool>* cancel) {
    CcittResult result;
    if (params.columns <= 0 || params.columns > (std::int64_t{1} << 30) || params.rows < 0) {
        result.step = step_corrupt({}, "invalid columns or rows", kCcittFilter);
        return result;
    }
    const std::size_t stride = static_cast<std::size_t>((params.columns + 7) / 8);
    if (params.rows > 0 && stride * static_cast<std::uint64_t>(params.rows) > limit) {
        result.step = step_over_limit(limit);
        return result;
    }
    RowDecoder decoder(input, params.columns);
    Bytes out;
    // Rows declared (and within the limit) are made room for at once: growing by doubling copies
    // the rows and touches twice their memory.
    if (params.rows > 0) out.reserve(stride * static_cast<std::size_t>(params.rows));
    std::vector<std::uint8_t> row(stride);
    // Rows are built with black as 1; the XOR with this value flips them when black has to come
    // out as 0.
    const std::uint8_t white = params.black_is_1 ? 0x00 : 0xFF;
    while (params.rows == 0 || result.rows < static_cast<std::uint64_t>(params.rows)) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            result.step = step_corrupt(std::move(out), "decoding was cancelled", kCcittFilter);
            result.bytes_used = decoder.bits().bytes_used();
            return result;
        }
        // Byte alignment of rows that end-of-line codes do not start; before such a code, its
        // fill bits do the aligning.
        if (params.encoded_byte_align && (params.k < 0 || !params.end_of_line)) decoder.bits().align();
        bool one_d = params.k == 0;
        if (params.k >= 0) {
            // Two end-of-line codes in a row end the data (the end of block or return to control).
            const int end_of_lines = decoder.skip_end_of_lines(params.k > 0, one_d);
            // This end is a success even with fewer rows than declared; result.rows tells how many
            // there are.
            if (end_of_lines >= 2) break;
            if (params.rows == 0 && decoder.bits().at_end()) break;
            // Mixed coding tags every row, after its end-of-line code when there is one.
            if (params.k > 0 && end_of_lines == 0) {
                one_d = decoder.bits().peek(1) == 1;
                decoder.bits().skip(1);
            }
        }
        if (params.rows == 0 && decoder.bits().at_end()) break;
        std::fill(row.begin(), row.end(), 0);
        const auto outcome = one_d ? decoder.decode_1d(row.data()) : decoder.decode_2d(row.data());
        if (outcome == RowDecoder::Row::EndOfBlock) {
            // An end-of-block is two end-of-line codes.
            if (decoder.bits().peek(12) == 1) decoder.bits().skip(12);
            break;
        }
        if (outcome == RowDecoder::Row::Damaged) {
            result.step = step_corrupt(std::move(out), params.k < 0 ? "damaged Group 4 data" : "damaged Group 3 data", kCcittFilter);
            result.bytes_used = decoder.bits().bytes_used();
            return result;
        }
        // Matters when no row count was given, since the test before the loop covers declared
        // rows.
        if (out.size() + stride > limit) {
            result.step = step_over_limit(limit);
            return result;
        }
        for (auto& byte : row) byte = static_cast<std::uint8_t>(byte ^ white);
        // Clears the padding after the last pixel: with 10 columns the mask is 0xC0. It has to
        // follow the XOR, which may set those bits.
        if (stride > 0 && params.columns % 8 != 0) row.back() &= static_cast<std::uint8_t>(0xFF00U >> (params.columns % 8));
        out.insert(out.end(), row.begin(), row.end());
        ++result.rows;
    }
    // With all declared rows read, the loop ends before it sees an end-of-block. Its two 12-bit
    // codes, together 0x001001, are taken here so that bytes_used includes them.
    if (params.rows > 0 && result.rows == static_cast<std::uint64_t>(params.rows) && decoder.bits().peek(24) == 0x001001)
        decoder.bits().skip(24);
    result.bytes_used = decoder.bits().bytes_used();
    result.step = step_ok(std::move(out));
    return result;
}

}  // namespace weft
