#pragma once
// The one lexer every reading step shares: byte classes, white space and comments, tokens, keywords.
#include <array>
#include <cstdint>
#include <string_view>

#include "cos/object.hpp"

namespace weft {

constexpr bool is_pdf_whitespace(std::uint8_t b) {
    return b == 0x00 || b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}
constexpr bool is_pdf_delimiter(std::uint8_t b) {
    return b == '%' || b == '(' || b == ')' || b == '/' || b == '<' || b == '>' || b == '[' || b == ']' ||
           b == '{' || b == '}';
}
constexpr bool is_pdf_terminator(std::uint8_t b) { return is_pdf_whitespace(b) || is_pdf_delimiter(b); }
constexpr bool is_digit(std::uint8_t b) { return b >= '0' && b <= '9'; }
// The value of a hexadecimal digit (either case), or -1.
constexpr int hex_digit_value(int b) {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    return -1;
}

// What a byte is where hex digits are read, one look-up per byte: a digit's value, or one of these.
inline constexpr std::uint8_t kHexSpace = 16, kHexEnd = 17, kHexOther = 18;
inline constexpr auto kHexClasses = [] {
    std::array<std::uint8_t, 256> classes{};
    for (int b = 0; b < 256; ++b) {
        const int digit = hex_digit_value(b);
        classes[b] = digit >= 0                                        ? static_cast<std::uint8_t>(digit)
                     : is_pdf_whitespace(static_cast<std::uint8_t>(b)) ? kHexSpace
                     : b == '>'                                        ? kHexEnd
                                                                       : kHexOther;
    }
    return classes;
}();

struct Lexer {
    ByteSpan data;
    std::uint64_t pos = 0;
    std::uint64_t object_count = 0;

    bool at_end() const { return pos >= data.size(); }
    std::uint8_t peek() const { return data[pos]; }
    // The byte `ahead` places after pos, or -1 past the end.
    int peek_at(std::uint64_t ahead) const { return pos + ahead < data.size() ? data[pos + ahead] : -1; }
};

void skip_whitespace_and_comments(Lexer& lexer);
ByteSpan read_token(Lexer& lexer);
bool expect_keyword(Lexer& lexer, std::string_view keyword);
// True when `keyword` stands at `offset`, followed by a terminator or the end of the data.
bool keyword_at(ByteSpan data, std::uint64_t offset, std::string_view keyword);
// A non-empty token made only of digits.
bool is_digit_token(ByteSpan token);
// An unsigned decimal: an optional single "+", at least one digit, no overflow.
std::optional<std::uint64_t> parse_unsigned_decimal(ByteSpan token);

// A hex string's bytes from `pos` (just past "<"): `closed` with `pos` past its ">", or not, with
// `pos` at the first byte that is neither a hex digit nor white space (the data's size when no ">"
// comes). An odd last digit counts as followed by 0.
struct HexStringBody {
    Bytes bytes;
    std::uint64_t pos = 0;
    bool closed = false;
};
HexStringBody read_hex_string_body(ByteSpan data, std::uint64_t pos);
// The same into `bytes`, emptied first and its buffer kept, for readers of many short strings;
// `bytes` of the result is left empty.
HexStringBody read_hex_string_body(ByteSpan data, std::uint64_t pos, Bytes& bytes);

inline constexpr std::uint64_t kMaxParseObjects = 0x400000;
inline constexpr std::uint64_t kMaxParseDepth = 128;

// Parses one direct object at the lexer's position.
PdfResult<PdfObject> parse_object(Lexer& lexer, std::uint64_t depth);

}  // namespace weft
