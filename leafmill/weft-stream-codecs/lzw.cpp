/*
 * Expands LZW data with codes of 9 to 12 bits into bytes. lzw_decode_unguarded reads codes through
 * BitReader and, for each code after the first since a clear, adds a Table entry made of the
 * previous string plus one byte, then writes out the string of the current code. The table size in
 * turn sets the width of the next code, so both must be updated in step. Output is held to the
 * caller's limit.
 */
#include "weft-stream-codecs/lzw.hpp"

#include <array>
#include <memory>

#include <fmt/format.h>

namespace weft {
namespace {

constexpr const char* kLzwFilter = "LZWDecode";
constexpr unsigned kClear = 256;
constexpr unsigned kEndOfData = 257;
constexpr unsigned kFirstFree = 258;
constexpr unsigned kTableSize = 4096;

class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> data) : data_(data) {}
    // Gives the next `width` bits, or -1 when fewer remain.
    int read(unsigned width) {
        // bit_pos_ does not pass the end, so the subtraction cannot wrap, and a failed read leaves
        // the position unchanged.
        if (data_.size() * 8 - bit_pos_ < width) return -1;
        unsigned value = 0;
        for (unsigned i = 0; i < width; ++i, ++bit_pos_) {
            const unsigned bit = (data_[bit_pos_ / 8] >> (7 - bit_pos_ % 8)) & 1U;
            value = (value << 1) | bit;
        }
        return static_cast<int>(value);
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t bit_pos_ = 0;
};

// Each entry is the string of its prefix code plus one suffix byte. The first byte and length are
// stored as well, so neither needs a walk down the chain.
struct Table {
    std::array<std::uint16_t, kTableSize> prefix{};
    std::array<std::uint8_t, kTableSize> suffix{};
    std::array<std::uint8_t, kTableSize> first{};
    std::array<std::uint16_t, kTableSize> length{};

    Table() {
        for (unsigned c = 0; c < 256; ++c) {
            suffix[c] = first[c] = static_cast<std::uint8_t>(c);
            length[c] = 1;
        }
    }
    void write(unsigned code, Bytes& out) const {
        const std::size_t start = out.size();
        const std::size_t end = start + length[code];
        out.resize(end);
        // The chain yields the last byte first, so the string is filled from the back. With prefix
        // 65 and suffix 66, byte 66 goes in second place, then 65 in front of it.
        for (std::size_t pos = end; pos-- > start;) {
            out[pos] = suffix[code];
            code = prefix[code];
        }
    }
};

unsigned code_width(unsigned next_free, unsigned early) {
    // With early set, the width grows one entry sooner: next_free = 511 already gives 10 bits,
    // otherwise 512 does.
    const unsigned count = next_free + early;
    if (count < 512) return 9;
    if (count < 1024) return 10;
    if (count < 2048) return 11;
    return 12;
}

StepResult lzw_decode_unguarded(std::span<const std::uint8_t> input, std::uint64_t limit, std::int64_t early_change) {
    const unsigned early = early_change != 0 ? 1 : 0;
    auto table = std::make_unique<Table>();
    Bytes out;
    out.reserve(initial_capacity(2 * static_cast<std::uint64_t>(input.size()), limit));
    BitReader bits(input);
    unsigned next_free = kFirstFree;
    unsigned width = 9;
    int previous = -1;
    for (;;) {
        const int read = bits.read(width);
        if (read < 0) break;
        const auto code = static_cast<unsigned>(read);
        if (code == kClear) {
            // Old entries are left in place; the range checks below keep them out of reach until
            // they are overwritten.
            next_free = kFirstFree;
            width = 9;
            previous = -1;
            continue;
        }
        if (code == kEndOfData) break;
        if (previous < 0 && code >= 256)
            return step_corrupt(std::move(out), fmt::format("code {} before any table entry", code), kLzwFilter);
        if (previous >= 0 && code > next_free)
            return step_corrupt(std::move(out), fmt::format("code {} not in table (next {})", code, next_free), kLzwFilter);
        // A full table gains no entries, but decoding goes on with 12-bit codes until a clear.
        if (previous >= 0 && next_free < kTableSize) {
            const auto prev = static_cast<unsigned>(previous);
            // A code may name the entry being added now, whose last byte is then the previous
            // string's first. Codes 65 and 258 after a clear give one byte 65, then two more. The
            // entry must therefore exist before write is called.
            const std::uint8_t first = code == next_free ? table->first[prev] : table->first[code];
            table->prefix[next_free] = static_cast<std::uint16_t>(prev);
            table->suffix[next_free] = first;
            table->first[next_free] = table->first[prev];
            table->length[next_free] = static_cast<std::uint16_t>(table->length[prev] + 1);
            ++next_free;
        }
        // Checked before writing, so the output does not grow past the limit.
        if (out.size() + table->length[code] > limit) return step_over_limit(limit);
        table->write(code, out);
        previous = static_cast<int>(code);
        width = code_width(next_free, early);
    }
    return step_ok(std::move(out));
}

}  // namespace

StepResult lzw_decode(std::span<const std::uint8_t> input, std::uint64_t limit, std::int64_t early_change) {
    return guard_allocation(limit, [&] { return lzw_decode_unguarded(input, limit, early_change); });
}

}  // namespace weft
