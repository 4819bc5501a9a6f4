/*
 * Converts between text and bytes, classifies decoder failures and packs variable-width codes for
 * the codec tests.
 */
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "weft-stream-codecs/step_result.hpp"

namespace weft::test {

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline std::string corrupt_message(const StepResult& result) {
    // Success and other kinds of failure give the placeholder text, so a comparison fails
    // readably.
    const auto* corrupt = result.failure ? std::get_if<CorruptData>(&*result.failure) : nullptr;
    return corrupt ? corrupt->message : std::string("<no corrupt failure>");
}

inline bool over_limit(const StepResult& result) {
    // Leftover output makes this false even when the limit was reported.
    return result.failure && std::holds_alternative<LimitExceeded>(*result.failure) && result.data.empty();
}

// Packs codes MSB first, each with its own width.
inline Bytes pack_codes(const std::vector<std::pair<unsigned, unsigned>>& codes) {
    Bytes out;
    unsigned long long acc = 0;
    unsigned bits = 0;
    for (const auto& [code, width] : codes) {
        acc = (acc << width) | code;
        bits += width;
        while (bits >= 8) {
            // The cast drops bits already written, so acc needs no masking.
            out.push_back(static_cast<std::uint8_t>(acc >> (bits - 8)));
            bits -= 8;
        }
    }
    // Left-aligns the rest over zero padding: code 1 of width 3 becomes 0x20.
    if (bits > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
    return out;
}

}  // namespace weft::test
