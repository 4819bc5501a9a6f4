/*
 * Decodes hexadecimal text into bytes, holding one pending high digit until its partner arrives.
 * The public entry runs the loop inside guard_allocation, and bad characters or an exceeded limit
 * come back as step results.
 */
#include "filters/ascii_hex.hpp"

#include <fmt/format.h>

#include "cos/parser/lexer.hpp"
#include "weft-stream-codecs/ascii85.hpp"

namespace weft {
namespace {

StepResult decode(ByteSpan input, std::uint64_t limit) {
    Bytes out;
    out.reserve(initial_capacity(input.size() / 2, limit));
    int high = -1;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const std::uint8_t b = input[i];
        if (is_ascii_filter_space(b)) continue;
        if (b == '>') break;
        const int digit = hex_digit_value(b);
        // Bytes completed so far go along with the failure; a pending digit is lost.
        if (digit < 0)
            return step_corrupt(std::move(out), fmt::format("invalid character 0x{:02x} at offset {}", b, i), "ASCIIHexDecode");
        if (high < 0) {
            high = digit;
            continue;
        }
        // Checked only when a byte is complete, so white space or ">" after exactly `limit` bytes
        // is no error.
        if (out.size() >= limit) return step_over_limit(limit);
        out.push_back(static_cast<std::uint8_t>(high << 4 | digit));
        high = -1;
    }
    // An odd final digit is taken as if followed by 0: "4>" gives 0x40.
    if (high >= 0) {
        if (out.size() >= limit) return step_over_limit(limit);
        out.push_back(static_cast<std::uint8_t>(high << 4));
    }
    return step_ok(std::move(out));
}

}  // namespace

StepResult ascii_hex_decode(ByteSpan input, std::uint64_t limit) {
    return guard_allocation(limit, [&] { return decode(input, limit); });
}

}  // namespace weft
