/*
 * Reads bits, builds canonical Huffman tables and decodes integers with them. Whether the lines
 * come from the built-in rows, a code-table segment or a bare list of lengths, they end in the
 * same HuffmanTable constructor, which assigns the codes from the prefix lengths and the line
 * order. Decoding then matches a prefix bit by bit, and the line found says how many further bits
 * to read and how to turn them into a value. Tables do not change while decoding; the position
 * lives in the BitReader, which callers pass along.
 */
#include "weft-stream-codecs/jbig2_huffman.hpp"

#include <algorithm>
#include <array>

namespace weft::jbig2 {

int BitReader::bit() {
    if (bit_ >= data_.size() * 8) fail("Huffman data ends early");
    // The upper bits of the position select the byte and the low three the bit, highest first:
    // position 10 is byte 1, shifted right by 5.
    const int value = (data_[bit_ >> 3] >> (7 - (bit_ & 7))) & 1;
    ++bit_;
    return value;
}

// A count of 0 reads nothing and gives 0, which lines with a single value rely on. Counts above 32
// would push the first bits out of the result.
std::uint32_t BitReader::bits(unsigned count) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i) value = (value << 1) | static_cast<std::uint32_t>(bit());
    return value;
}

void BitReader::skip_bytes(std::size_t count) {
    align();
    // Aligning first makes byte_position exact. Comparing with the bytes left, before multiplying
    // by 8, keeps a huge count from overflowing.
    if (count > data_.size() - byte_position()) fail("Huffman data ends early");
    bit_ += count * 8;
}

HuffmanTable::HuffmanTable(std::vector<HuffmanLine> lines) : lines_(std::move(lines)) {
    // Canonical codes: lengths in increasing order, lines of one length in table order.
    unsigned max_length = 0;
    for (const auto& line : lines_) max_length = std::max<unsigned>(max_length, line.prefix_length);
    if (max_length > 32) fail("Huffman prefix is too long");
    std::vector<std::uint32_t> count(max_length + 1, 0);
    for (const auto& line : lines_) ++count[line.prefix_length];
    // Length 0 means that a line has no code, so such lines must not shift the codes of length 1.
    count[0] = 0;
    first_code_.assign(max_length + 2, 0);
    by_length_.assign(max_length + 1, {});
    codes_.assign(lines_.size(), 0);
    std::uint64_t first = 0;
    for (unsigned length = 1; length <= max_length; ++length) {
        // The first code of a length follows the last shorter one, with a 0 bit appended. Lengths
        // 1, 2, 3, 3 give 0, 10, 110 and 111. The check below rejects tables with more codes than
        // the length has room for; tables that leave codes unused are accepted.
        first = (first + count[length - 1]) << 1;
        if (first + count[length] > (std::uint64_t{1} << length)) fail("Huffman table is not a prefix code");
        first_code_[length] = static_cast<std::uint32_t>(first);
        std::uint32_t code = first_code_[length];
        for (std::uint32_t i = 0; i < lines_.size(); ++i) {
            if (lines_[i].prefix_length != length) continue;
            codes_[i] = code++;
            // Entry k of this list is the line whose code is first_code_[length] + k, which lets
            // decode find a line by subtraction.
            by_length_[length].push_back(i);
        }
    }
}

// Adds one bit at a time until the code falls among those of its length. In standard table 1, bits
// 10 miss at length 1 and match the second line at length 2; if the next eight bits hold 5, the
// result is 16 + 5 = 21. A table without codes fails before reading a bit.
std::optional<std::int64_t> HuffmanTable::decode(BitReader& reader) const {
    std::uint32_t code = 0;
    for (std::size_t length = 1; length < by_length_.size(); ++length) {
        code = (code << 1) | static_cast<std::uint32_t>(reader.bit());
        const std::uint32_t offset = code - first_code_[length];
        // The subtraction wraps when code is below the first code, hence the separate comparison.
        if (code < first_code_[length] || offset >= by_length_[length].size()) continue;
        const HuffmanLine& line = lines_[by_length_[length][offset]];
        switch (line.kind) {
            case HuffmanLine::Kind::OutOfBand: return std::nullopt;
            // Lower lines count downwards from range_low: with -257 and extra bits worth 3, the
            // value is -260. Upper lines count upwards like normal ones, only with 32 extra bits.
            case HuffmanLine::Kind::Lower: return line.range_low - reader.bits(line.range_length);
            default: return line.range_low + reader.bits(line.range_length);
        }
    }
    fail("no Huffman code matches");
}

std::int64_t HuffmanTable::decode_value(BitReader& reader) const {
    const auto value = decode(reader);
    if (!value) fail("unexpected out-of-band Huffman value");
    return *value;
}

namespace {

using Kind = HuffmanLine::Kind;
// Prefix length, range length and lowest value, in that order; build rearranges them for
// HuffmanLine.
struct Row {
    int prefix;
    int range;
    std::int64_t low;
    Kind kind = Kind::Normal;
};

HuffmanTable build(std::initializer_list<Row> rows) {
    std::vector<HuffmanLine> lines;
    for (const auto& row : rows)
        lines.push_back({row.low, static_cast<std::uint8_t>(row.prefix), static_cast<std::uint8_t>(row.range), row.kind});
    return HuffmanTable(std::move(lines));
}

constexpr Kind L = Kind::Lower;
constexpr Kind U = Kind::Upper;
constexpr Kind O = Kind::OutOfBand;

// Row order matters, because rows with equal prefix lengths get their codes in that order. A row
// {2, 8, 16} covers 16 to 271, and the next one starts at 272.
std::array<HuffmanTable, 15> make_standard_tables() {
    return {
        build({{1, 4, 0}, {2, 8, 16}, {3, 16, 272}, {3, 32, 65808, U}}),
        build({{1, 0, 0}, {2, 0, 1}, {3, 0, 2}, {4, 3, 3}, {5, 6, 11}, {6, 32, 75, U}, {6, 0, 0, O}}),
        build({{8, 8, -256}, {1, 0, 0}, {2, 0, 1}, {3, 0, 2}, {4, 3, 3}, {5, 6, 11}, {8, 32, -257, L}, {7, 32, 75, U},
               {6, 0, 0, O}}),
        build({{1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {4, 3, 4}, {5, 6, 12}, {5, 32, 76, U}}),
        build({{7, 8, -255}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {4, 3, 4}, {5, 6, 12}, {7, 32, -256, L}, {6, 32, 76, U}}),
        build({{5, 10, -2048}, {4, 9, -1024}, {4, 8, -512}, {4, 7, -256}, {5, 6, -128}, {5, 5, -64}, {4, 5, -32},
               {2, 7, 0}, {3, 7, 128}, {3, 8, 256}, {4, 9, 512}, {4, 10, 1024}, {6, 32, -2049, L}, {6, 32, 2048, U}}),
        build({{4, 9, -1024}, {3, 8, -512}, {4, 7, -256}, {5, 6, -128}, {5, 5, -64}, {4, 5, -32}, {4, 5, 0},
               {5, 5, 32}, {5, 6, 64}, {4, 7, 128}, {3, 8, 256}, {3, 9, 512}, {3, 10, 1024}, {5, 32, -1025, L},
               {5, 32, 2048, U}}),
        build({{8, 3, -15}, {9, 1, -7}, {8, 1, -5}, {9, 0, -3}, {7, 0, -2}, {4, 0, -1}, {2, 1, 0}, {5, 0, 2},
               {6, 0, 3}, {3, 4, 4}, {6, 1, 20}, {4, 4, 22}, {4, 5, 38}, {5, 6, 70}, {5, 7, 134}, {6, 7, 262},
               {7, 8, 390}, {6, 10, 646}, {9, 32, -16, L}, {9, 32, 1670, U}, {2, 0, 0, O}}),
        build({{8, 4, -31}, {9, 2, -15}, {8, 2, -11}, {9, 1, -7}, {7, 1, -5}, {4, 1, -3}, {3, 1, -1}, {3, 1, 1},
               {5, 1, 3}, {6, 1, 5}, {3, 5, 7}, {6, 2, 39}, {4, 5, 43}, {4, 6, 75}, {5, 7, 139}, {5, 8, 267},
               {6, 8, 523}, {7, 9, 779}, {6, 11, 1291}, {9, 32, -32, L}, {9, 32, 3339, U}, {2, 0, 0, O}}),
        build({{7, 4, -21}, {8, 0, -5}, {7, 0, -4}, {5, 0, -3}, {2, 2, -2}, {5, 0, 2}, {6, 0, 3}, {7, 0, 4},
               {8, 0, 5}, {2, 6, 6}, {5, 5, 70}, {6, 5, 102}, {6, 6, 134}, {6, 7, 198}, {6, 8, 326}, {6, 9, 582},
               {6, 10, 1094}, {7, 11, 2118}, {8, 32, -22, L}, {8, 32, 4166, U}, {2, 0, 0, O}}),
        build({{1, 0, 1}, {2, 1, 2}, {4, 0, 4}, {4, 1, 5}, {5, 1, 7}, {5, 2, 9}, {6, 2, 13}, {7, 2, 17}, {7, 3, 21},
               {7, 4, 29}, {7, 5, 45}, {7, 6, 77}, {7, 32, 141, U}}),
        build({{1, 0, 1}, {2, 0, 2}, {3, 1, 3}, {5, 0, 5}, {5, 1, 6}, {6, 1, 8}, {7, 0, 10}, {7, 1, 11}, {7, 2, 13},
               {7, 3, 17}, {7, 4, 25}, {8, 5, 41}, {8, 32, 73, U}}),
        build({{1, 0, 1}, {3, 0, 2}, {4, 0, 3}, {5, 0, 4}, {4, 1, 5}, {3, 3, 7}, {6, 1, 15}, {6, 2, 17}, {6, 3, 21},
               {6, 4, 29}, {6, 5, 45}, {7, 6, 77}, {7, 32, 141, U}}),
        build({{3, 0, -2}, {3, 0, -1}, {1, 0, 0}, {3, 0, 1}, {3, 0, 2}}),
        build({{7, 4, -24}, {6, 2, -8}, {5, 1, -4}, {4, 0, -2}, {3, 0, -1}, {1, 0, 0}, {3, 0, 1}, {4, 0, 2}, {5, 1, 3},
               {6, 2, 5}, {7, 4, 9}, {7, 32, -25, L}, {7, 32, 25, U}}),
    };
}

}  // namespace

// The tables are built together on the first call, and the language makes concurrent first callers
// wait for that. Table n sits at index n - 1.
const HuffmanTable& standard_table(int number) {
    // Never destroyed: detached render workers may still decode while the process exits.
    static const auto& tables = *new std::array<HuffmanTable, 15>(make_standard_tables());
    return tables[static_cast<std::size_t>(number - 1)];
}

HuffmanTable read_table_segment(std::span<const std::uint8_t> data) {
    ByteReader header(data);
    const std::uint32_t flags = header.u8();
    const std::int64_t low = header.i32();
    const std::int64_t high = header.i32();
    if (low >= high) fail("code table has an empty range");
    // Field widths are stored less one. Flags 0x42 give prefix lengths of 2 bits, range lengths of
    // 5 bits and no out-of-band line.
    const unsigned prefix_bits = ((flags >> 1) & 7) + 1;
    const unsigned range_bits = ((flags >> 4) & 7) + 1;
    BitReader reader(header.rest());
    std::vector<HuffmanLine> lines;
    std::int64_t current = low;
    // Every line takes at least two bits, so the data bounds the line count.
    while (current < high) {
        HuffmanLine line;
        line.prefix_length = static_cast<std::uint8_t>(reader.bits(prefix_bits));
        line.range_length = static_cast<std::uint8_t>(reader.bits(range_bits));
        // The field can be 8 bits wide and hold up to 255, so this must come before the shift that
        // advances current.
        if (line.range_length > 32) fail("code table range is too wide");
        line.range_low = current;
        lines.push_back(line);
        // Each line starts where the last one ended: from low 0, two range lengths of 3 cover 0 to
        // 7 and 8 to 15.
        current += std::int64_t{1} << line.range_length;
    }
    // These prefix lengths follow the normal lines in the data in just this order: lower, upper,
    // then out-of-band if flagged. Since low is held in 64 bits, low - 1 is fine even for the
    // smallest 32-bit value.
    HuffmanLine lower{low - 1, static_cast<std::uint8_t>(reader.bits(prefix_bits)), 32, HuffmanLine::Kind::Lower};
    HuffmanLine upper{high, static_cast<std::uint8_t>(reader.bits(prefix_bits)), 32, HuffmanLine::Kind::Upper};
    lines.push_back(lower);
    lines.push_back(upper);
    if (flags & 1)
        lines.push_back({0, static_cast<std::uint8_t>(reader.bits(prefix_bits)), 0, HuffmanLine::Kind::OutOfBand});
    return HuffmanTable(std::move(lines));
}

// Range length 0 makes the index itself the decoded value. Lengths {2, 0, 1} give value 2 the code
// 0, value 0 the code 10 and value 1 none.
HuffmanTable table_from_lengths(const std::vector<std::uint8_t>& lengths) {
    std::vector<HuffmanLine> lines;
    lines.reserve(lengths.size());
    for (std::size_t i = 0; i < lengths.size(); ++i)
        lines.push_back({static_cast<std::int64_t>(i), lengths[i], 0, HuffmanLine::Kind::Normal});
    return HuffmanTable(std::move(lines));
}

}  // namespace weft::jbig2
