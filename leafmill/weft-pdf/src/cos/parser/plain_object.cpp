#include "cos/parser/plain_object.hpp"

namespace weft {
namespace {

// Exact powers of ten: a decimal with at most 15 digits divided by one of them is rounded once, so it
// gets the same value a full decimal converter gives.
constexpr double kPlainPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// True when an integer at `at` is followed by "G R" and so begins a reference. The common cases
// (another number then an operator, or no number at all) are settled on the bytes themselves; a
// comment on the way takes the lexer's rules.
bool plain_reference_follows(ByteSpan data, std::uint64_t at) {
    std::uint64_t i = at;
    while (i < data.size() && is_pdf_whitespace(data[i])) ++i;
    if (i < data.size() && data[i] != '%') {
        if (!is_digit(data[i])) return false;
        while (i < data.size() && is_digit(data[i])) ++i;
        if (i < data.size() && !is_pdf_terminator(data[i])) return false;
        while (i < data.size() && is_pdf_whitespace(data[i])) ++i;
        if (i < data.size() && data[i] != '%') return data[i] == 'R' && (i + 1 == data.size() || is_pdf_terminator(data[i + 1]));
    }
    Lexer ahead{data, at, 0};
    skip_whitespace_and_comments(ahead);
    if (ahead.at_end() || !is_digit(ahead.peek())) return false;
    if (!is_digit_token(read_token(ahead))) return false;
    return expect_keyword(ahead, "R");
}

bool read_plain_name(Lexer& lexer, std::vector<PdfObject>& out, std::size_t limit) {
    const ByteSpan data = lexer.data;
    const std::uint64_t first = lexer.pos + 1;
    std::uint64_t i = first;
    for (; i < data.size() && !is_pdf_terminator(data[i]); ++i)
        if (data[i] == '#') return false;
    if (out.size() < limit) out.emplace_back(PdfName{Bytes(data.begin() + first, data.begin() + i)});
    lexer.pos = i;
    return true;
}

bool read_plain_hex_string(Lexer& lexer, std::vector<PdfObject>& out, std::size_t limit) {
    auto body = read_hex_string_body(lexer.data, lexer.pos + 1);
    if (!body.closed) return false;
    if (out.size() < limit) out.emplace_back(PdfString{std::move(body.bytes), true});
    lexer.pos = body.pos;
    return true;
}

bool read_plain_number(Lexer& lexer, std::vector<PdfObject>& out, std::size_t limit) {
    const ByteSpan data = lexer.data;
    std::uint64_t i = lexer.pos;
    const bool negative = data[i] == '-';
    if (negative) ++i;
    std::uint64_t mantissa = 0;
    int digits = 0;
    int fraction_digits = 0;
    bool point = false;
    for (; i < data.size() && !is_pdf_terminator(data[i]); ++i) {
        const std::uint8_t b = data[i];
        if (is_digit(b)) {
            mantissa = mantissa * 10 + (b - '0');
            fraction_digits += point;
            if (++digits > 15) return false;
        } else if (b == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (digits == 0) return false;
    if (!point) {
        const auto integer = negative ? -static_cast<std::int64_t>(mantissa) : static_cast<std::int64_t>(mantissa);
        if (integer >= 0 && integer <= 0xFFFFFFFFLL && plain_reference_follows(data, i)) return false;
        if (out.size() < limit) out.emplace_back(integer);
    } else {
        const double magnitude = static_cast<double>(mantissa) / kPlainPowersOfTen[fraction_digits];
        if (out.size() < limit) out.emplace_back(negative ? -magnitude : magnitude);
    }
    lexer.pos = i;
    return true;
}

}  // namespace

bool read_plain_object(Lexer& lexer, std::vector<PdfObject>& out, std::size_t limit) {
    if (lexer.at_end()) return false;
    const std::uint8_t b = lexer.peek();
    if (b == '/') return read_plain_name(lexer, out, limit);
    if (b == '<') return lexer.peek_at(1) != '<' && read_plain_hex_string(lexer, out, limit);
    if (b == '-' || b == '.' || is_digit(b)) return read_plain_number(lexer, out, limit);
    return false;
}

}  // namespace weft
