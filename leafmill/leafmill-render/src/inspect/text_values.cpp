/*
 * Turns the bytes of names and strings into UTF-8 text, trims it and charges it to a byte budget.
 * One trimming loop and one budget routine do the work, and the public functions differ just in
 * the predicate or decoder they pass in. The budget belongs to the caller and shrinks from call to
 * call.
 */
#include "inspect/text_values.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "cos/text_string.hpp"
#include "text/utf8.hpp"

namespace leafmill::inspect {
namespace {

// Walks whole code points inward from both ends. The backward walk stops at `begin`, so a text
// made up of dropped characters gives an empty result.
template <class Drop>
std::string trim_where(std::string text, Drop drop) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(s, next, length, c);
        if (!drop(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(s, begin, previous, c);
        if (!drop(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// The ICU macros give a negative value for malformed UTF-8, which counts as no white space and so
// ends the trimming.
bool is_white_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

template <class Decode>
std::optional<std::string> budgeted(ByteSpan bytes, std::uint64_t& budget, Decode decode) {
    // Nothing is charged here, so a later, shorter value may still fit.
    if (bytes.size() > budget) return std::nullopt;
    std::string text = decode(bytes);
    if (text.size() > budget) {
        budget = saturating_sub(budget, bytes.size());
        return std::nullopt;
    }
    // With a budget of 10, 6 raw bytes that decode to 9 leave 1; had they decoded to 12, the
    // branch above would leave 4 and give no text.
    budget = saturating_sub(budget, std::max<std::uint64_t>(bytes.size(), text.size()));
    return text;
}

}  // namespace

std::string trim_nul(std::string text) { return trim_where(std::move(text), [](UChar32 c) { return c == 0; }); }

std::string trim_white_space(std::string text) { return trim_where(std::move(text), is_white_space); }

std::string trim_nul_and_white_space(std::string text) {
    return trim_where(std::move(text), [](UChar32 c) { return c == 0 || is_white_space(c); });
}

std::optional<std::string> decode_text_value(const CompatObject& value) {
    std::string text;
    if (const auto* name = value.as<CompatName>()) {
        text = weft::utf8_lossy(name->bytes);
    } else if (const auto* string = value.as<CompatString>()) {
        text = weft::decode_text_string(string->bytes);
    } else {
        return std::nullopt;
    }
    // The order matters: NUL, space, "A" becomes "A", but space, NUL, "A" keeps its NUL, since the
    // space shields it from the first pass.
    return trim_white_space(trim_nul(std::move(text)));
}

std::optional<std::string> budgeted_name_text(ByteSpan bytes, std::uint64_t& budget) {
    return budgeted(bytes, budget, [](ByteSpan b) { return weft::utf8_lossy(b); });
}

std::optional<std::string> budgeted_string_text(ByteSpan bytes, std::uint64_t& budget) {
    return budgeted(bytes, budget, [](ByteSpan b) { return weft::decode_text_string(b); });
}

}  // namespace leafmill::inspect
