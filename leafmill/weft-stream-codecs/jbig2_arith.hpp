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

// Small and copyable: a region's decoding loop works on a copy of its own, whose fields the
// compiler keeps in registers, and puts it back after each row. Inline, as the region loops
// decode once for every pixel.
class ArithDecoder {
public:
    explicit ArithDecoder(std::span<const std::uint8_t> data) : data_(data) {
        c_ = static_cast<std::uint32_t>(byte_at(0)) << 16;
        byte_in();
        c_ <<= 7;
        ct_ -= 7;
        a_ = 0x8000;
    }

    [[gnu::always_inline]] int decode(ArithState& state) {
        const QeEntry& entry = kQeTable[state.index];
        const std::uint32_t qe = entry.qe;
        a_ -= qe;
        int symbol;
        if ((c_ >> 16) < qe) {
            // The less probable interval, unless a conditional exchange swapped them.
            if (a_ < qe) {
                symbol = state.mps;
                state.index = entry.next_mps;
            } else {
                symbol = 1 - state.mps;
                if (entry.switch_mps) state.mps = static_cast<std::uint8_t>(symbol);
                state.index = entry.next_lps;
            }
            a_ = qe;
            renormalize();
            return symbol;
        }
        c_ -= qe << 16;
        if (a_ & 0x8000) return state.mps;
        if (a_ < qe) {
            symbol = 1 - state.mps;
            if (entry.switch_mps) state.mps = static_cast<std::uint8_t>(symbol);
            state.index = entry.next_lps;
        } else {
            symbol = state.mps;
            state.index = entry.next_mps;
        }
        renormalize();
        return symbol;
    }

    // Bytes read so far, end markers included.
    std::size_t position() const { return pos_; }

private:
    std::uint8_t byte_at(std::size_t at) const { return at < data_.size() ? data_[at] : 0xFF; }

    // Past the end of the data the decoder reads 0xFF bytes, as after a marker.
    void byte_in() {
        if (byte_at(pos_) == 0xFF) {
            if (byte_at(pos_ + 1) > 0x8F) {
                c_ += 0xFF00;
                ct_ = 8;
            } else {
                ++pos_;
                c_ += static_cast<std::uint32_t>(byte_at(pos_)) << 9;
                ct_ = 7;
            }
        } else {
            ++pos_;
            c_ += static_cast<std::uint32_t>(byte_at(pos_)) << 8;
            ct_ = 8;
        }
    }

    [[gnu::always_inline]] void renormalize() {
        do {
            if (ct_ == 0) byte_in();
            a_ <<= 1;
            c_ <<= 1;
            --ct_;
        } while ((a_ & 0x8000) == 0);
    }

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
