#pragma once
// Huffman decoding of JBIG2 integers: the standard tables B.1 to B.15 and tables a stream defines.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "weft-stream-codecs/jbig2_context.hpp"

namespace weft::jbig2 {

// MSB-first bits of a segment's data, reads past the end failing.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> data) : data_(data) {}
    int bit();
    std::uint32_t bits(unsigned count);
    void align() { bit_ = (bit_ + 7) & ~std::size_t{7}; }
    std::size_t byte_position() const { return (bit_ + 7) / 8; }
    void skip_bytes(std::size_t count);
    std::span<const std::uint8_t> data() const { return data_; }

private:
    std::span<const std::uint8_t> data_;
    std::size_t bit_ = 0;
};

struct HuffmanLine {
    std::int64_t range_low = 0;
    std::uint8_t prefix_length = 0;
    std::uint8_t range_length = 0;
    enum class Kind : std::uint8_t { Normal, Lower, Upper, OutOfBand } kind = Kind::Normal;
};

class HuffmanTable {
public:
    HuffmanTable() = default;
    explicit HuffmanTable(std::vector<HuffmanLine> lines);
    // Nothing for the out-of-band value.
    std::optional<std::int64_t> decode(BitReader& reader) const;
    // The value, failing on the out-of-band value.
    std::int64_t decode_value(BitReader& reader) const;
    const std::vector<HuffmanLine>& lines() const { return lines_; }
    // The prefix code of each line (0 for lines without one), in line order.
    const std::vector<std::uint32_t>& codes() const { return codes_; }

private:
    std::vector<HuffmanLine> lines_;
    std::vector<std::uint32_t> codes_;
    // Per prefix length: the first code and the lines with that length, in code order.
    std::vector<std::uint32_t> first_code_;
    std::vector<std::vector<std::uint32_t>> by_length_;
};

// Standard table B.n, n in 1..15.
const HuffmanTable& standard_table(int number);

// A table from a code-table segment's data.
HuffmanTable read_table_segment(std::span<const std::uint8_t> data);

// A table of prefix lengths alone (values 0..n-1), as the symbol ID and run-code tables are.
HuffmanTable table_from_lengths(const std::vector<std::uint8_t>& lengths);

}  // namespace weft::jbig2
