/*
 * Builds JBIG2 and Group 4 test data from pictures. For arithmetic coding, the region, integer and
 * identifier encoders turn values into bits with a context number, and MqEncoder narrows its
 * interval for each bit and emits bytes. One MqEncoder and its Contexts carry adaptive state from
 * call to call, so the order of calls must match the order in which a decoder reads, and finish
 * comes last. Group 4 coding bypasses all that and writes code strings through BitWriter. The
 * remaining functions frame finished data as segments with big-endian fields.
 */
#include "jbig2_encoder.hpp"

#include <cstdlib>
#include <cstring>

#include "weft-stream-codecs/ccitt_codes.hpp"
#include "weft-stream-codecs/jbig2_arith.hpp"

namespace weft::test {

using jbig2::kQeTable;

// Codes one bit and adapts index and mps, the caller's state for that context. The interval a_ is
// split into a lower part of size qe and an upper part with the rest; the likely bit normally
// takes the upper part, which is why qe is added to c_.
void MqEncoder::encode(std::uint8_t& index, std::uint8_t& mps, int bit) {
    const auto& entry = kQeTable[index];
    const std::uint32_t qe = entry.qe;
    a_ -= qe;
    if (bit == mps) {
        if ((a_ & 0x8000) != 0) {
            c_ += qe;
            return;
        }
        // When the rest is smaller than qe the two parts swap, so the likely bit keeps the larger
        // one. With a_ at 0x8000 and qe at 0x5601 the rest is 0x29FF, so a_ becomes 0x5601 and c_
        // stays.
        if (a_ < qe) a_ = qe;
        else c_ += qe;
        index = entry.next_mps;
    } else {
        if (a_ < qe) c_ += qe;
        else a_ = qe;
        if (entry.switch_mps) mps = static_cast<std::uint8_t>(1 - mps);
        index = entry.next_lps;
    }
    renormalize();
}

// Doubles the interval until bit 15 of a_ is set again. ct_ counts the shifts left before c_ holds
// a full byte, so the test for zero belongs inside the loop.
void MqEncoder::renormalize() {
    do {
        a_ <<= 1;
        c_ <<= 1;
        if (--ct_ == 0) byte_out();
    } while ((a_ & 0x8000) == 0);
}

// Moves the top bits of c_ to the output. Bit 27 is a carry out of bits not yet written and has to
// be added to the previous byte. After a 0xFF byte just seven new bits are taken, which leaves the
// next byte's top bit free to absorb a carry.
void MqEncoder::byte_out() {
    auto stuffed = [&] {
        out_.push_back(static_cast<std::uint8_t>(c_ >> 20));
        c_ &= 0xFFFFF;
        ct_ = 7;
    };
    if (out_.back() == 0xFF) return stuffed();
    if (c_ < 0x8000000) {
        out_.push_back(static_cast<std::uint8_t>(c_ >> 19));
        c_ &= 0x7FFFF;
        ct_ = 8;
        return;
    }
    ++out_.back();  // the carry
    // The carry itself can produce 0xFF. It has then been used up, so it is cleared from c_ before
    // the shorter byte is written.
    if (out_.back() == 0xFF) {
        c_ &= 0x7FFFFFF;
        return stuffed();
    }
    // The carry bit may still be set here; the cast to eight bits drops it. For c_ = 0x8080000 the
    // shift gives 0x101 and 0x01 is stored.
    out_.push_back(static_cast<std::uint8_t>(c_ >> 19));
    c_ &= 0x7FFFF;
    ct_ = 8;
}

Bytes MqEncoder::finish() {
    // Picks a value inside the final interval that ends in as many one bits as possible: the low
    // 16 bits are set, and 0x8000 is taken off if that reaches the interval's end. Two byte_out
    // calls then flush it.
    const std::uint32_t temp = c_ + a_;
    c_ |= 0xFFFF;
    if (c_ >= temp) c_ -= 0x8000;
    c_ <<= ct_;
    byte_out();
    c_ <<= ct_;
    byte_out();
    // The data closes with the marker 0xFF 0xAC; a 0xFF already at the end serves as its first
    // half.
    if (out_.back() != 0xFF) out_.push_back(0xFF);
    out_.push_back(0xAC);
    // Leaves out the zero byte pushed by the constructor, which is there so that byte_out has a
    // previous byte to inspect.
    return Bytes(out_.begin() + 1, out_.end());
}

void IntEncoder::encode(MqEncoder& e, std::optional<std::int64_t> value) {
    unsigned prev = 1;
    auto bit = [&](int b) {
        contexts.encode(e, prev, b);
        // prev is the context: a leading 1 followed by the bits so far. From 256 on it keeps the
        // last eight bits and sets bit 8 again, so it stays within 256 to 511 and inside the 512
        // contexts.
        prev = prev < 256 ? (prev << 1) | static_cast<unsigned>(b) : (((prev << 1) | static_cast<unsigned>(b)) & 511) | 256;
    };
    auto bits = [&](std::uint64_t v, int count) {
        for (int i = count - 1; i >= 0; --i) bit(static_cast<int>((v >> i) & 1));
    };
    const bool oob = !value;
    const std::int64_t v = oob ? 0 : *value;
    const std::uint64_t magnitude = static_cast<std::uint64_t>(v < 0 ? -v : v);
    // The out-of-band value is coded as a negative zero, a pattern no number produces because 0
    // gets sign bit 0.
    bit(oob || v < 0 ? 1 : 0);
    struct Range { std::uint64_t low; int prefix; int width; };
    // Each range has its lowest magnitude, the number of one bits that announce it and the width
    // of the offset. For 25 the range starting at 20 applies: sign 0, prefix 110, then 5 in six
    // bits. The last range has five ones and no closing zero.
    static constexpr Range kRanges[] = {{0, 0, 2}, {4, 1, 4}, {20, 2, 6}, {84, 3, 8}, {340, 4, 12}, {4436, 5, 32}};
    for (std::size_t i = 0; i < 6; ++i) {
        const bool last = i == 5;
        if (last || magnitude < kRanges[i + 1].low) {
            for (int k = 0; k < kRanges[i].prefix; ++k) bit(1);
            if (!last) bit(0);
            bits(magnitude - kRanges[i].low, kRanges[i].width);
            return;
        }
    }
}

// Codes length bits, highest first. The leading 1 in prev gives each prefix its own context: with
// length 3, id 5 uses contexts 1, 3 and 6, all below the 8 allocated.
void IdEncoder::encode(MqEncoder& e, std::uint32_t id) {
    std::uint32_t prev = 1;
    for (unsigned i = 0; i < length; ++i) {
        const int b = static_cast<int>((id >> (length - 1 - i)) & 1);
        contexts.encode(e, prev, b);
        prev = (prev << 1) | static_cast<std::uint32_t>(b);
    }
}

// Lists 16, 13, 10 and 10 offsets for templates 0 to 3, so a Contexts used with them needs 65536,
// 8192 or 1024 entries. The order fixes which context bit each pixel lands in, and must not
// change. Templates other than 0 use just the first adaptive pair.
std::vector<std::pair<int, int>> generic_template(int t, const std::array<int, 8>& at) {
    const std::pair<int, int> a1{at[0], at[1]}, a2{at[2], at[3]}, a3{at[4], at[5]}, a4{at[6], at[7]};
    switch (t) {
        case 0:
            return {a4, {-1, -2}, {0, -2}, {1, -2}, a3, a2, {-2, -1}, {-1, -1}, {0, -1}, {1, -1}, {2, -1}, a1,
                    {-4, 0}, {-3, 0}, {-2, 0}, {-1, 0}};
        case 1:
            return {{-1, -2}, {0, -2}, {1, -2}, {2, -2}, {-2, -1}, {-1, -1}, {0, -1}, {1, -1}, {2, -1}, a1,
                    {-3, 0}, {-2, 0}, {-1, 0}};
        case 2: return {{-1, -2}, {0, -2}, {1, -2}, {-2, -1}, {-1, -1}, {0, -1}, {1, -1}, a1, {-2, 0}, {-1, 0}};
        default: return {{-3, -1}, {-2, -1}, {-1, -1}, {0, -1}, {1, -1}, a1, {-4, 0}, {-3, 0}, {-2, 0}, {-1, 0}};
    }
}

void encode_generic(MqEncoder& e, Contexts& cx, const Picture& p, int template_id, const std::array<int, 8>& at,
                    bool typical_prediction, const Picture* skip) {
    static constexpr std::size_t kTypical[] = {0x9B25, 0x0795, 0x00E5, 0x0195};
    const auto pixels = generic_template(template_id, at);
    bool previous_typical = false;
    for (std::uint32_t y = 0; y < p.height; ++y) {
        if (typical_prediction) {
            bool same = true;
            // Above the first row at() returns 0, so a blank first row counts as a repeat.
            for (std::uint32_t x = 0; x < p.width && same; ++x) same = p.at(x, y) == p.at(x, static_cast<std::int64_t>(y) - 1);
            // The flag tells whether the repeat state changed, not the state itself: rows that are
            // new, repeated, repeated, new give 0, 1, 0, 1. A repeated row has no pixel bits at
            // all.
            cx.encode(e, kTypical[template_id], same != previous_typical);
            previous_typical = same;
            if (same) continue;
        }
        for (std::uint32_t x = 0; x < p.width; ++x) {
            if (skip && skip->at(x, y)) continue;
            std::size_t context = 0;
            // x and y are unsigned, so stepping left from 0 wraps to a huge coordinate, which at()
            // treats as outside the picture and reads as 0.
            for (const auto& [dx, dy] : pixels) context = (context << 1) | static_cast<std::size_t>(p.at(x + dx, y + dy));
            cx.encode(e, context, p.at(x, y));
        }
    }
}

// Codes p as a change to reference, whose pixel for (x, y) lies at (x - dx, y - dy). A context
// joins four pixels already coded with nine reference pixels for template 0 or six otherwise,
// making 13 or 10 bits.
void encode_refinement(MqEncoder& e, Contexts& cx, const Picture& p, const Picture& reference, int dx, int dy,
                       int template_id, const std::array<int, 4>& at, bool typical_prediction) {
    using Offsets = std::vector<std::pair<int, int>>;
    const Offsets coded = template_id == 0 ? Offsets{{at[0], at[1]}, {0, -1}, {1, -1}, {-1, 0}}
                                           : Offsets{{-1, -1}, {0, -1}, {1, -1}, {-1, 0}};
    const Offsets refs = template_id == 0
                             ? Offsets{{at[2], at[3]}, {0, -1}, {1, -1}, {-1, 0}, {0, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}}
                             : Offsets{{0, -1}, {-1, 0}, {0, 0}, {1, 0}, {0, 1}, {1, 1}};
    // Whether the reference is uniform around the pixel, and so predicts it in a typical row.
    const auto uniform = [&](std::int64_t x, std::int64_t y) {
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i)
                if (reference.at(x - dx + i, y - dy + j) != reference.at(x - dx, y - dy)) return false;
        return true;
    };
    bool typical = false;
    for (std::uint32_t y = 0; y < p.height; ++y) {
        if (typical_prediction) {
            bool row_typical = true;
            // A row is typical unless some pixel with a uniform 3 by 3 reference neighbourhood
            // differs from it. Pixels without such a neighbourhood do not count against the row
            // and are still coded below.
            for (std::uint32_t x = 0; x < p.width && row_typical; ++x)
                row_typical = !uniform(x, y) || p.at(x, y) == reference.at(std::int64_t{x} - dx, std::int64_t{y} - dy);
            // The flag uses the context in which just the central reference pixel is set: bit 4
            // for template 0, bit 3 otherwise. As in encode_generic, it codes a change of state.
            cx.encode(e, template_id == 0 ? 0x0010 : 0x0008, row_typical != typical);
            typical = row_typical;
        }
        for (std::uint32_t x = 0; x < p.width; ++x) {
            if (typical && uniform(x, y)) continue;
            std::size_t context = 0;
            for (const auto& [i, j] : coded) context = (context << 1) | static_cast<std::size_t>(p.at(x + i, y + j));
            for (const auto& [i, j] : refs)
                context = (context << 1) | static_cast<std::size_t>(reference.at(x - dx + i, y - dy + j));
            cx.encode(e, context, p.at(x, y));
        }
    }
}

namespace {

// Appends strings of 0 and 1, highest bit first. A fresh byte starts at zero, so unused bits at
// the end are zero padding.
struct BitWriter {
    Bytes out;
    unsigned count = 0;
    void put(const char* bits) {
        for (const char* c = bits; *c; ++c) {
            if (count % 8 == 0) out.push_back(0);
            if (*c == '1') out.back() |= static_cast<std::uint8_t>(0x80 >> (count % 8));
            ++count;
        }
    }
};

const char* code_for(std::span<const ccitt::RunCode> codes, std::uint32_t run) {
    for (const auto& c : codes)
        if (c.run == run) return c.bits;
    return nullptr;
}

// Splits a run into make-up codes and one closing code below 64, needed even when nothing remains:
// 64 is make-up 64 plus code 0. Lengths from 1792 up come from the table both colours share.
void put_run(BitWriter& w, int colour, std::uint32_t run) {
    const auto own = colour ? ccitt::black_codes() : ccitt::white_codes();
    while (run >= 2560) {
        w.put(code_for(ccitt::shared_makeup_codes(), 2560));
        run -= 2560;
    }
    if (run >= 64) {
        const std::uint32_t makeup = run / 64 * 64;
        const char* code = makeup <= 1728 ? code_for(own, makeup) : code_for(ccitt::shared_makeup_codes(), makeup);
        w.put(code);
        run -= makeup;
    }
    w.put(code_for(own, run));
}

// Returns the columns where the colour changes, starting from an imagined white pixel. Even
// entries therefore turn black and odd ones white; a row that begins black has 0 as its first
// entry.
std::vector<std::int64_t> changes_of(const Picture& p, std::uint32_t y) {
    std::vector<std::int64_t> changes;
    int last = 0;
    for (std::uint32_t x = 0; x < p.width; ++x)
        if (p.at(x, y) != last) {
            changes.push_back(x);
            last = p.at(x, y);
        }
    return changes;
}

}  // namespace

Bytes encode_g4(const Picture& p) {
    BitWriter w;
    const std::int64_t width = p.width;
    // Empty for the first row, which is thus coded against an all-white line.
    std::vector<std::int64_t> ref;
    for (std::uint32_t y = 0; y < p.height; ++y) {
        const auto cur = changes_of(p, y);
        auto next_after = [&](const std::vector<std::int64_t>& list, std::int64_t pos) {
            for (std::size_t i = 0; i < list.size(); ++i)
                if (list[i] > pos) return i;
            return list.size();
        };
        auto at_index = [&](const std::vector<std::int64_t>& list, std::size_t i) { return i < list.size() ? list[i] : width; };
        // Starting before column 0 lets a change at column 0 be found as lying after a0.
        std::int64_t a0 = -1;
        int colour = 0;
        while (a0 < width) {
            const std::int64_t a1 = at_index(cur, next_after(cur, a0));
            std::size_t bi = next_after(ref, a0);
            // b1 must be a change away from the current colour. Since even entries turn black, the
            // index parity has to equal colour; otherwise the next entry is taken.
            if (bi % 2 != static_cast<std::size_t>(colour)) ++bi;
            const std::int64_t b1 = at_index(ref, bi);
            const std::int64_t b2 = at_index(ref, bi + 1);
            // Pass mode: the reference run ends before the next change, so a0 moves past it and
            // the colour stays.
            if (b2 < a1) {
                w.put("0001");
                a0 = b2;
            } else if (std::llabs(a1 - b1) <= 3) {
                static const char* kVertical[] = {"0000010", "000010", "010", "1", "011", "000011", "0000011"};
                // The index is the distance shifted by 3: a change right under b1 picks "1", one
                // column further right picks "011".
                w.put(kVertical[a1 - b1 + 3]);
                a0 = a1;
                colour = 1 - colour;
            } else {
                const std::int64_t a2 = at_index(cur, next_after(cur, a1));
                w.put("001");
                // At the start of a row a0 is -1, and without the clamp the first run would be one
                // pixel too long.
                put_run(w, colour, static_cast<std::uint32_t>(a1 - std::max<std::int64_t>(a0, 0)));
                put_run(w, 1 - colour, static_cast<std::uint32_t>(a2 - a1));
                a0 = a2;
            }
        }
        ref = cur;
    }
    // Two end-of-line codes in a row form the end-of-block code.
    w.put("000000000001000000000001");
    return w.out;
}

void put32(Bytes& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
void put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void append_segment(Bytes& stream, const SegmentSpec& spec) {
    put32(stream, spec.number);
    stream.push_back(spec.type);
    // The count of referred segments sits in the top three bits, so two give 0x40. This short form
    // takes at most four, and since each number is written as one byte, they must stay below 256.
    stream.push_back(static_cast<std::uint8_t>(spec.referred.size() << 5));
    for (const auto r : spec.referred) stream.push_back(static_cast<std::uint8_t>(r));
    stream.push_back(static_cast<std::uint8_t>(spec.page));
    put32(stream, spec.unknown_length ? 0xFFFFFFFF : static_cast<std::uint32_t>(spec.data.size()));
    stream.insert(stream.end(), spec.data.begin(), spec.data.end());
}

Bytes page_info(std::uint32_t width, std::uint32_t height, int default_pixel, std::uint16_t striping) {
    Bytes out;
    put32(out, width);
    put32(out, height);
    put32(out, 0);
    put32(out, 0);
    // The default pixel value goes into bit 2 of the flags; the two zero words before it leave the
    // resolution unknown.
    out.push_back(static_cast<std::uint8_t>(default_pixel << 2));
    put16(out, striping);
    return out;
}

// Makes the 17 bytes that open region data. The height occupies bytes 4 to 7, which a test can
// overwrite to declare it unknown.
Bytes region_info(std::uint32_t width, std::uint32_t height, std::uint32_t x, std::uint32_t y, int op) {
    Bytes out;
    put32(out, width);
    put32(out, height);
    put32(out, x);
    put32(out, y);
    out.push_back(static_cast<std::uint8_t>(op));
    return out;
}

}  // namespace weft::test
