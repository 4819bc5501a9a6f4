#pragma once
// The MQ arithmetic decoder and the integer decoding procedures built on it.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace weft::jbig2 {

// One adaptive probability state: its index in the Qe table and its more probable symbol.
// Trivial, so that the tens of thousands a region's contexts need are zeroed in one pass by
// value-initialising the vector, rather than one by one.
struct ArithState {
    std::uint8_t index;
    std::uint8_t mps;
};
using ArithContexts = std::vector<ArithState>;

struct QeEntry {
    std::uint16_t qe;
    std::uint8_t next_mps;
    std::uint8_t next_lps;
    std::uint8_t switch_mps;
};
extern const QeEntry kQeTable[47];

class ArithDecoder {
public:
    explicit ArithDecoder(std::span<const std::uint8_t> data);
    int decode(ArithState& state);
    // Bytes read so far, end markers included.
    std::size_t position() const { return pos_; }

private:
    void byte_in();
    std::uint8_t byte_at(std::size_t at) const { return at < data_.size() ? data_[at] : 0xFF; }
    void renormalize();

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    std::uint32_t c_ = 0;
    std::uint32_t a_ = 0;
    int ct_ = 0;
};

// IAx: signed integers with an out-of-band value, 512 contexts each.
class IntDecoder {
public:
    IntDecoder() : contexts_(512) {}
    // Nothing for the out-of-band value.
    std::optional<std::int64_t> decode(ArithDecoder& decoder);

private:
    ArithContexts contexts_;
};

// IAID: symbol numbers of a fixed bit count.
class IdDecoder {
public:
    explicit IdDecoder(unsigned code_length) : length_(code_length), contexts_(std::size_t{1} << code_length) {}
    std::uint32_t decode(ArithDecoder& decoder);

private:
    unsigned length_;
    ArithContexts contexts_;
};

}  // namespace weft::jbig2
