#pragma once
// The MQ arithmetic decoder and the integer decoding procedures built on it.
#include <bit>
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
    explicit ArithDecoder(std::span<const std::uint8_t> data)
        : begin_(data.data()), at_(data.data()), end_(data.data() + data.size()) {
        c_ = static_cast<std::uint32_t>(byte_ahead(0)) << 16;
        byte_in();
        c_ <<= 7;
        ct_ -= 7;
        a_ = 0x8000;
    }

    // A symbol decoded with `state`, the value of `slot` read beforehand. Where the decoder
    // renormalises, it gives `slot` its next state and then calls `adapted`.
    template <typename Adapted>
    [[gnu::always_inline]] int decode(ArithState& slot, ArithState state, Adapted&& adapted) {
        const QeEntry& entry = kQeTable[state.index];
        const std::uint32_t qe = entry.qe;
        const std::uint32_t qe_high = qe << 16;
        a_ -= qe;
        // The upper part of the interval is the more probable symbol's, unless the conditional
        // exchange gives it to the other one, as it does where the part left is the smaller.
        const bool upper = c_ >= qe_high;
        if (upper) {
            c_ -= qe_high;
            if (a_ & 0x8000) return state.mps;
        }
        const bool less_probable = (a_ < qe) == upper;
        if (!upper) a_ = qe;
        slot.index = less_probable ? entry.next_lps : entry.next_mps;
        slot.mps = static_cast<std::uint8_t>(state.mps ^ (less_probable & entry.switch_mps));
        renormalize();
        adapted();
        return state.mps ^ static_cast<int>(less_probable);
    }

    [[gnu::always_inline]] int decode(ArithState& state) {
        return decode(state, state, [] {});
    }

    // Bytes read so far, end markers included.
    std::size_t position() const { return static_cast<std::size_t>(at_ - begin_); }

private:
    // The byte `ahead` bytes on; past the end of the data the decoder reads 0xFF bytes, as after a
    // marker, so that it stays at the end at most.
    std::uint8_t byte_ahead(std::ptrdiff_t ahead) const { return end_ - at_ > ahead ? at_[ahead] : 0xFF; }

    void byte_in() {
        if (byte_ahead(0) == 0xFF) {
            if (byte_ahead(1) > 0x8F) {
                c_ += 0xFF00;
                ct_ = 8;
            } else {
                ++at_;
                c_ += static_cast<std::uint32_t>(*at_) << 9;
                ct_ = 7;
            }
        } else {
            ++at_;
            c_ += static_cast<std::uint32_t>(byte_ahead(0)) << 8;
            ct_ = 8;
        }
    }

    // Doubles A until its top bit is set, taking in a byte each time the bits counted down run
    // out: the shifts up to the next byte are made at once, not one by one.
    [[gnu::always_inline]] void renormalize() {
        int shift = std::countl_zero(a_) - 16;
        a_ <<= shift;
        while (shift > ct_) {
            c_ <<= ct_;
            shift -= ct_;
            byte_in();
        }
        c_ <<= shift;
        ct_ -= shift;
    }

    // Pointers rather than a span and an index: the region loops have few registers to spare.
    const std::uint8_t* begin_;
    const std::uint8_t* at_;
    const std::uint8_t* end_;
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
