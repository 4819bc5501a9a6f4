/*
 * Scanning steps the parsers share, most of them moving a lexer's position through a byte span.
 * Tokens run up to white space or a delimiter and may be empty. Expecting a keyword skips white
 * space and comments first; reading a token does not, so callers skip before it.
 */
#include "cos/parser/lexer.hpp"

#include <algorithm>
#include <cstring>

namespace weft {

void skip_whitespace_and_comments(Lexer& lexer) {
    while (!lexer.at_end()) {
        const std::uint8_t b = lexer.peek();
        if (is_pdf_whitespace(b)) {
            ++lexer.pos;
        } else if (b == '%') {
            while (!lexer.at_end() && lexer.peek() != '\r' && lexer.peek() != '\n') ++lexer.pos;
        } else {
            return;
        }
    }
}

ByteSpan read_token(Lexer& lexer) {
    const std::uint64_t start = std::min<std::uint64_t>(lexer.pos, lexer.data.size());
    while (!lexer.at_end() && !is_pdf_terminator(lexer.peek())) ++lexer.pos;
    const std::uint64_t end = std::min<std::uint64_t>(lexer.pos, lexer.data.size());
    return lexer.data.subspan(start, end - start);
}

bool keyword_at(ByteSpan data, std::uint64_t offset, std::string_view keyword) {
    // Checked in this order so the subtraction cannot wrap and memcmp stays inside the data.
    if (offset > data.size() || data.size() - offset < keyword.size()) return false;
    if (std::memcmp(data.data() + offset, keyword.data(), keyword.size()) != 0) return false;
    const std::uint64_t after = offset + keyword.size();
    return after == data.size() || is_pdf_terminator(data[after]);
}

// On a mismatch the white space stays skipped but the keyword is not consumed, so a caller can try
// one keyword after another.
bool expect_keyword(Lexer& lexer, std::string_view keyword) {
    skip_whitespace_and_comments(lexer);
    if (!keyword_at(lexer.data, lexer.pos, keyword)) return false;
    lexer.pos += keyword.size();
    return true;
}

bool is_digit_token(ByteSpan token) {
    if (token.empty()) return false;
    for (const auto b : token)
        if (!is_digit(b)) return false;
    return true;
}

std::optional<std::uint64_t> parse_unsigned_decimal(ByteSpan token) {
    if (!token.empty() && token[0] == '+') token = token.subspan(1);
    if (!is_digit_token(token)) return std::nullopt;
    std::uint64_t value = 0;
    for (const auto b : token)
        if (__builtin_mul_overflow(value, 10U, &value) || __builtin_add_overflow(value, b - '0', &value)) return std::nullopt;
    return value;
}

HexStringBody read_hex_string_body(ByteSpan data, std::uint64_t pos, Bytes& bytes) {
    HexStringBody body;
    bytes.clear();
    // The first digit of a pair waiting for its second, or -1 when none waits.
    int high = -1;
    for (; pos < data.size(); ++pos) {
        const std::uint8_t v = kHexClasses[data[pos]];
        if (v == kHexSpace) continue;
        if (v == kHexEnd) {
            // An odd digit at the end fills the upper half: "4A5>" gives 4A and 50.
            if (high >= 0) bytes.push_back(static_cast<std::uint8_t>(high << 4));
            body.pos = pos + 1;
            body.closed = true;
            return body;
        }
        // The position stays on the bad byte, which lets callers tell it from data that simply ran
        // out.
        if (v == kHexOther) break;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    body.pos = pos;
    return body;
}

HexStringBody read_hex_string_body(ByteSpan data, std::uint64_t pos) {
    Bytes bytes;
    auto body = read_hex_string_body(data, pos, bytes);
    body.bytes = std::move(bytes);
    return body;
}

}  // namespace weft
