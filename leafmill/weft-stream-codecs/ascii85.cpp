/*
 * Decodes ASCII85 text by gathering five base-85 digits into a number and writing it as four
 * big-endian bytes, with 'z' standing for four zero bytes. White space is skipped, a leading "<~"
 * is optional, and data ends at the first '~' or at the end of input. Corrupt input returns the
 * bytes decoded before the fault.
 */
#include "weft-stream-codecs/ascii85.hpp"

#include <fmt/format.h>

namespace weft {
namespace {

constexpr const char* kAscii85Filter = "ASCII85Decode";
constexpr std::uint64_t kTwoTo32 = 0x100000000ULL;

// Writes the top `count` bytes of a 32-bit value, high byte first. The limit is tested beforehand,
// so no group is written in part.
bool append_group(Bytes& out, std::uint64_t value, std::size_t count, std::uint64_t limit) {
    if (out.size() + count > limit) return false;
    for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(value >> (24 - 8 * i)));
    return true;
}

StepResult ascii85_decode_unguarded(std::span<const std::uint8_t> input, std::uint64_t limit) {
    std::size_t start = 0;
    while (start < input.size() && is_ascii_filter_space(input[start])) ++start;
    if (input.size() - start >= 2 && input[start] == '<' && input[start + 1] == '~') start += 2;
    const auto data = input.subspan(start);

    Bytes out;
    out.reserve(initial_capacity(4 * (data.size() / 5) + 4, limit));
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const std::uint8_t b = data[i];
        if (is_ascii_filter_space(b)) continue;
        if (b == '~') break;
        if (b == 'z') {
            // Reported positions count from after the leading white space and "<~", not from the
            // start of the input.
            if (digits != 0) return step_corrupt(std::move(out), fmt::format("'z' inside a group at {}", i), kAscii85Filter);
            if (!append_group(out, 0, 4, limit)) return step_over_limit(limit);
            continue;
        }
        if (b < '!' || b > 'u') return step_corrupt(std::move(out), fmt::format("invalid character 0x{:02x} at {}", b, i), kAscii85Filter);
        // Five digits can reach 85^5 - 1, which is above 2^32, so the sum needs 64 bits and a
        // range check before it is written.
        value = value * 85 + (b - '!');
        if (++digits == 5) {
            if (value >= kTwoTo32) return step_corrupt(std::move(out), fmt::format("group ending at {} exceeds 2^32", i), kAscii85Filter);
            if (!append_group(out, value, 4, limit)) return step_over_limit(limit);
            value = 0;
            digits = 0;
        }
    }
    if (digits == 1) return step_corrupt(std::move(out), "final group has a single character", kAscii85Filter);
    if (digits > 1) {
        // A short group of n digits yields n - 1 bytes. Filling with the highest digit makes up
        // for the digits cut off: 24 and 63 become 1292118999, whose top byte is 0x4D, while
        // filling with zeros would give 0x4C.
        for (std::size_t k = digits; k < 5; ++k) value = value * 85 + 84;
        if (value >= kTwoTo32) return step_corrupt(std::move(out), "final group exceeds 2^32", kAscii85Filter);
        if (!append_group(out, value, digits - 1, limit)) return step_over_limit(limit);
    }
    return step_ok(std::move(out));
}

}  // namespace

StepResult ascii85_decode(std::span<const std::uint8_t> input, std::uint64_t limit) {
    return guard_allocation(limit, [&] { return ascii85_decode_unguarded(input, limit); });
}

}  // namespace weft
