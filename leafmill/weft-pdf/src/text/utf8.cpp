/*
 * Converts between bytes and code points: UTF-8 both ways, UTF-16 inwards only. The UTF-8 readers
 * share next_code_point, which takes one sequence per call and reports through a flag whether it
 * was well formed. Lossy decoding carries on past a bad sequence, while validation stops at the
 * first one.
 */
#include "text/utf8.hpp"

namespace weft {
namespace {

// What a first byte settles: how many bytes follow, the range allowed for the second one, and the
// value bits the lead itself carries.
struct LeadInfo {
    int continuation = -1;  // -1: not a lead byte
    std::uint8_t second_low = 0x80;
    std::uint8_t second_high = 0xBF;
    char32_t initial = 0;
};

// The narrowed second-byte ranges reject bad values before they are built: E0 and F0 exclude
// overlong forms, ED excludes surrogates, and F4 stops at U+10FFFF. C0 and C1 could only start
// overlong forms, so they are no leads.
LeadInfo lead_info(std::uint8_t b) {
    if (b < 0x80) return {0, 0x80, 0xBF, b};
    if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF, static_cast<char32_t>(b & 0x1F)};
    if (b == 0xE0) return {2, 0xA0, 0xBF, 0};
    if (b == 0xED) return {2, 0x80, 0x9F, 0xD};
    if (b >= 0xE1 && b <= 0xEF) return {2, 0x80, 0xBF, static_cast<char32_t>(b & 0x0F)};
    if (b == 0xF0) return {3, 0x90, 0xBF, 0};
    if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF, static_cast<char32_t>(b & 0x07)};
    if (b == 0xF4) return {3, 0x80, 0x8F, 4};
    return {};
}

// Decodes from `pos`; returns the code point (U+FFFD for an invalid subsequence) and moves `pos`.
char32_t next_code_point(ByteSpan bytes, std::size_t& pos, bool& valid) {
    const LeadInfo info = lead_info(bytes[pos++]);
    valid = info.continuation >= 0;
    if (!valid) return kReplacement;
    char32_t value = info.initial;
    for (int k = 0; k < info.continuation; ++k) {
        const std::uint8_t low = k == 0 ? info.second_low : 0x80;
        const std::uint8_t high = k == 0 ? info.second_high : 0xBF;
        // The offending byte is not consumed, so it is tried next as a lead: E2 82 41 gives U+FFFD
        // and then 'A'.
        if (pos >= bytes.size() || bytes[pos] < low || bytes[pos] > high) {
            valid = false;
            return kReplacement;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = (value << 6) | (bytes[pos++] & 0x3F);
    }
    return value;
}

}  // namespace

void decode_utf8(ByteSpan bytes, const std::function<void(char32_t)>& emit) {
    std::size_t pos = 0;
    bool valid = true;
    while (pos < bytes.size()) emit(next_code_point(bytes, pos, valid));
}

bool is_valid_utf8(ByteSpan bytes) {
    std::size_t pos = 0;
    // Starts true so that empty input is valid. The flag, not the returned value, decides, because
    // a correctly encoded U+FFFD is valid too.
    bool valid = true;
    while (pos < bytes.size() && valid) next_code_point(bytes, pos, valid);
    return valid;
}

// The value must be a Unicode scalar value; surrogates and anything above U+10FFFF are not checked
// for.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string utf8_lossy(ByteSpan bytes) {
    std::string out;
    // Only a starting size: one invalid byte becomes the three bytes of U+FFFD.
    out.reserve(bytes.size());
    decode_utf8(bytes, [&](char32_t c) { append_utf8(out, c); });
    return out;
}

void decode_utf16(ByteSpan bytes, bool big_endian, const std::function<void(char32_t)>& emit) {
    const std::size_t count = bytes.size() / 2;
    const auto unit = [&](std::size_t i) -> char32_t {
        const auto first = bytes[2 * i], second = bytes[2 * i + 1];
        return static_cast<char32_t>(big_endian ? first << 8 | second : second << 8 | first);
    };
    for (std::size_t i = 0; i < count; ++i) {
        const char32_t u = unit(i);
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra increment skips
        // the low half. A high surrogate without a low one is replaced alone, so the next unit is
        // still read by itself.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            emit(0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            emit(0xFFFD);
        } else {
            emit(u);
        }
    }
}

}  // namespace weft
