/*
 * Turns bytes into PDF values by recursive descent: the first byte after white space picks a
 * reader for strings, names, numbers, arrays, dictionaries or keywords, and the containers call
 * back for their parts. All share one lexer, whose position shows how far reading got and whose
 * object count limits the whole tree. Errors carry a byte offset, but the position matters as
 * well, since arrays compare it with where an element began to choose between giving up and
 * stepping on. Dictionaries tolerate stray values between their entries, while a failed value
 * under a key ends them.
 */
#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "cos/parser/lexer.hpp"
#include "text/utf8.hpp"

namespace weft {
namespace {

PdfResult<PdfObject> syntax_error(std::string message, std::uint64_t offset) {
    return pdf_fail(PdfError::syntax(std::move(message), offset));
}

bool is_octal(int b) { return b >= '0' && b <= '7'; }

// Where the run of bytes from `pos` that stand for themselves in a literal string ends.
std::uint64_t plain_run_end(ByteSpan data, std::uint64_t pos) {
    while (pos < data.size() && data[pos] != '\r' && data[pos] != '(' && data[pos] != ')' && data[pos] != '\\') ++pos;
    return pos;
}

PdfResult<PdfObject> parse_literal_string(Lexer& lx) {
    Bytes out;
    // The opening parenthesis has been read already, so the level starts at 1. Balanced inner
    // pairs are kept as text: "a(b)c)" yields a(b)c.
    int level = 1;
    for (;;) {
        // Copied a run at a time: byte by byte, the buffer grew through every size on the way.
        const std::uint64_t run_end = plain_run_end(lx.data, lx.pos);
        out.insert(out.end(), lx.data.begin() + static_cast<std::ptrdiff_t>(lx.pos), lx.data.begin() + static_cast<std::ptrdiff_t>(run_end));
        lx.pos = run_end;
        if (lx.at_end()) break;
        const std::uint8_t b = lx.data[lx.pos++];
        if (b == '\r') {
            // CR and CR LF both come out as a single LF.
            if (lx.peek_at(0) == '\n') ++lx.pos;
            out.push_back('\n');
        } else if (b == '(') {
            ++level;
            out.push_back(b);
        } else if (b == ')') {
            if (--level == 0) return PdfObject(PdfString{std::move(out), false});
            out.push_back(b);
        } else if (b == '\\') {
            if (lx.at_end()) break;
            const std::uint8_t e = lx.data[lx.pos++];
            switch (e) {
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'b': out.push_back(0x08); break;
                case 'f': out.push_back(0x0C); break;
                // A backslash before an end of line joins the lines and adds nothing.
                case '\n': break;
                case '\r':
                    if (lx.peek_at(0) == '\n') ++lx.pos;
                    break;
                default:
                    if (is_octal(e)) {
                        unsigned value = e - '0';
                        // One to three octal digits: \101 is 65, and \777 is 511, cut to 255.
                        for (int i = 0; i < 2 && is_octal(lx.peek_at(0)); ++i) value = value * 8 + (lx.data[lx.pos++] - '0');
                        out.push_back(static_cast<std::uint8_t>(value & 0xFF));
                    } else {
                        // Other escapes lose only the backslash. This is how \( and \) enter the
                        // text without changing the level.
                        out.push_back(e);
                    }
            }
        }
    }
    return syntax_error("unterminated string", lx.data.size());
}

PdfResult<PdfObject> parse_hex_string(Lexer& lx) {
    auto body = read_hex_string_body(lx.data, lx.pos);
    if (body.closed) {
        lx.pos = body.pos;
        return PdfObject(PdfString{std::move(body.bytes), true});
    }
    if (body.pos < lx.data.size()) {
        lx.pos = body.pos + 1;
        return syntax_error("invalid hex digit", lx.pos);
    }
    lx.pos = body.pos;
    return syntax_error("unterminated hex string", lx.data.size());
}

Bytes read_name(Lexer& lx) {
    Bytes out;
    while (!lx.at_end() && !is_pdf_terminator(lx.peek())) {
        const std::uint8_t b = lx.data[lx.pos];
        // The second digit is looked at only when the first is valid, and past the end both read
        // as -1. "#41" becomes A; "#4" or "#zz" keeps the # as an ordinary byte.
        const int h1 = b == '#' ? hex_digit_value(lx.peek_at(1)) : -1;
        const int h2 = h1 >= 0 ? hex_digit_value(lx.peek_at(2)) : -1;
        if (h2 >= 0) {
            out.push_back(static_cast<std::uint8_t>(h1 << 4 | h2));
            lx.pos += 3;
        } else {
            out.push_back(b);
            ++lx.pos;
        }
    }
    return out;
}

std::optional<std::int64_t> parse_signed_integer(std::string_view text) {
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing junk is a failure, not a shorter number; from_chars also refuses a leading plus, so
    // callers strip it.
    if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> parse_double(std::string_view text) {
    double value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ptr != text.data() + text.size()) return std::nullopt;
    // strtod settles what from_chars leaves unset when out of range: infinity for too large, zero
    // or a tiny value for too small. It needs the string copy for its closing null.
    if (ec == std::errc::result_out_of_range) return std::strtod(std::string(text).c_str(), nullptr);
    if (ec != std::errc{}) return std::nullopt;
    return value;
}

std::string strip_leading_plus(std::string_view text) {
    while (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return std::string(text);
}

// The longest [sign]digits[.digits][e[sign]digits] prefix with at least one mantissa digit,
// rewritten in a form every decimal converter takes.
double real_prefix_value(const std::string& text) {
    std::size_t i = 0;
    std::string normal;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') normal.push_back('-');
        ++i;
    }
    std::string whole;
    std::string fraction;
    while (i < text.size() && is_digit(text[i])) whole.push_back(text[i++]);
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) fraction.push_back(text[i++]);
    }
    // Without a mantissa digit, as in "." or "-.", the value is zero and no error is raised.
    if (whole.empty() && fraction.empty()) return 0.0;
    normal += (whole.empty() ? "0" : whole) + "." + (fraction.empty() ? "0" : fraction);
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        std::string exponent = "e";
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            if (text[j] == '-') exponent.push_back('-');
            ++j;
        }
        // An exponent without digits is dropped, so "2.5e" reads as 2.5.
        if (j < text.size() && is_digit(text[j])) {
            while (j < text.size() && is_digit(text[j])) exponent.push_back(text[j++]);
            normal += exponent;
        }
    }
    return parse_double(normal).value_or(0.0);
}

// After an integer that may be an object number: "G R" makes it a reference.
PdfObject reference_lookahead(Lexer& lx, std::int64_t number) {
    // "12 0 R" becomes a reference, while in "12 0 5" the position goes back so that 0 is read as
    // the next number. The caller has checked that number fits 32 bits unsigned, which the cast
    // relies on.
    const std::uint64_t saved = lx.pos;
    skip_whitespace_and_comments(lx);
    if (!lx.at_end() && is_digit(lx.peek())) {
        const ByteSpan generation = read_token(lx);
        if (is_digit_token(generation) && expect_keyword(lx, "R")) {
            const auto value = parse_unsigned_decimal(generation);
            std::uint16_t gen = 0;
            // A generation of 70000 is held at 65535; one beyond 32 bits gives 0.
            if (value && *value <= std::numeric_limits<std::uint32_t>::max())
                gen = static_cast<std::uint16_t>(std::min<std::uint64_t>(*value, 65535));
            return PdfObject(ObjectId{static_cast<std::uint32_t>(number), gen});
        }
    }
    lx.pos = saved;
    return PdfObject(number);
}

// The plain forms that make up nearly every content stream ("12", "-3", "0.5", "-.25", "7."), read
// straight from the token; anything else (signs doubled or "+", exponents, junk, overflow) is left to
// the general rules below, which give these forms the same values.
std::optional<PdfObject> plain_number(Lexer& lx, std::string_view token) {
    const std::size_t sign = !token.empty() && token.front() == '-' ? 1 : 0;
    std::size_t digits = 0;
    std::size_t points = 0;
    for (std::size_t i = sign; i < token.size(); ++i) {
        if (is_digit(token[i])) ++digits;
        else if (token[i] == '.') ++points;
        else return std::nullopt;
    }
    if (digits == 0 || points > 1) return std::nullopt;
    const char* const first = token.data();
    const char* const last = token.data() + token.size();
    if (points == 0) {
        std::int64_t integer = 0;
        // An integer too large for 64 bits falls through to the general rules, which read it as a
        // real.
        if (const auto [end, error] = std::from_chars(first, last, integer); end != last || error != std::errc{}) return std::nullopt;
        if (integer >= 0 && integer <= 0xFFFFFFFFLL) return reference_lookahead(lx, integer);
        return PdfObject(integer);
    }
    double real = 0;
    if (const auto [end, error] = std::from_chars(first, last, real); end != last || error != std::errc{}) return std::nullopt;
    return PdfObject(real);
}

PdfResult<PdfObject> parse_number(Lexer& lx) {
    const std::uint64_t start = lx.pos;
    const ByteSpan token = read_token(lx);
    if (auto plain = plain_number(lx, as_text(token))) return std::move(*plain);
    if (!is_valid_utf8(token)) return syntax_error("bad number", lx.pos);
    const std::string_view original = as_text(token);
    if (original.find('.') == std::string_view::npos) {
        // A plus sign would stop the conversions below, and one of two leading minus signs is
        // dropped: "--5" reads as -5.
        std::string text = strip_leading_plus(original);
        if (text.starts_with("--")) text.erase(0, 1);
        if (const auto integer = parse_signed_integer(text)) {
            if (*integer >= 0 && *integer <= 0xFFFFFFFFLL) return reference_lookahead(lx, *integer);
            return PdfObject(*integer);
        }
        // Takes exponents without a point, such as "1e3", and integers too large for 64 bits.
        if (const auto real = parse_double(text)) return PdfObject(*real);
        return syntax_error(fmt::format("bad number {}", original), start);
    }
    std::string text = strip_leading_plus(original);
    std::string collapsed;
    for (std::size_t i = 0; i < text.size(); ++i) {
        collapsed.push_back(text[i]);
        // A pair of minus signs becomes one, so "--1.5" reads as -1.5.
        if (text[i] == '-' && i + 1 < text.size() && text[i + 1] == '-') ++i;
    }
    // With a point present, bad tails are cut, not rejected: "1.2.3" gives 1.2.
    return PdfObject(real_prefix_value(collapsed));
}

PdfResult<PdfObject> parse_array(Lexer& lx, std::uint64_t depth) {
    PdfArray items;
    for (;;) {
        skip_whitespace_and_comments(lx);
        if (lx.at_end()) return syntax_error("unterminated array", lx.data.size());
        if (lx.peek() == ']') {
            ++lx.pos;
            return PdfObject(std::move(items));
        }
        const std::uint64_t start = lx.pos;
        auto element = parse_object(lx, depth + 1);
        if (element) {
            items.push_back(std::move(*element));
        } else if (lx.object_count > kMaxParseObjects || lx.pos != start) {
            // A failed element that used up input ends the array. The count is tested on its own
            // because hitting that limit consumes nothing, and the loop would otherwise creep
            // through the rest of the data one byte at a time.
            return element;
        } else {
            // Nothing was consumed, as when nesting is too deep, so a byte is skipped to keep the
            // loop moving.
            ++lx.pos;
        }
    }
}

PdfResult<PdfObject> parse_dictionary(Lexer& lx, std::uint64_t depth) {
    PdfDictionary dict;
    for (;;) {
        skip_whitespace_and_comments(lx);
        if (lx.at_end()) return syntax_error("unterminated dictionary", lx.data.size());
        if (lx.peek() == '>' && lx.peek_at(1) == '>') {
            lx.pos += 2;
            return PdfObject(std::move(dict));
        }
        if (lx.peek() == '/') {
            ++lx.pos;
            Bytes key = read_name(lx);
            skip_whitespace_and_comments(lx);
            if (lx.peek_at(0) == '>' && lx.peek_at(1) == '>') {
                // A key right before the closing marks gets null: "<< /A >>" has one entry.
                dictionary_insert(dict, std::move(key), PdfObject{});
                continue;
            }
            auto value = parse_object(lx, depth + 1);
            if (!value) return value;
            // For a repeated key the last value wins.
            dictionary_insert(dict, std::move(key), std::move(*value));
            continue;
        }
        // Something other than a name stands where a key belongs. It is parsed and thrown away,
        // errors included, though it still adds to the object count.
        const std::uint64_t start = lx.pos;
        (void)parse_object(lx, depth + 1);
        if (lx.object_count > kMaxParseObjects) return syntax_error("object too large", lx.pos);
        if (lx.pos == start) ++lx.pos;
    }
}

PdfResult<PdfObject> parse_keyword(Lexer& lx) {
    const std::uint64_t start = lx.pos;
    const ByteSpan token = read_token(lx);
    // A delimiter no value can start with, such as ")", gives an empty token. parse_object has
    // checked that a byte is left to report.
    if (token.empty()) {
        const std::uint8_t b = lx.data[lx.pos++];
        return syntax_error(fmt::format("unexpected byte 0x{:02x}", b), start);
    }
    const std::string_view word = as_text(token);
    if (word == "true") return PdfObject(true);
    if (word == "false") return PdfObject(false);
    if (word == "null") return PdfObject(PdfNull{});
    return syntax_error(fmt::format("unexpected keyword {}", utf8_lossy(token)), start);
}

}  // namespace

PdfResult<PdfObject> parse_object(Lexer& lx, std::uint64_t depth) {
    // The outermost value has depth 0, and each container adds one for its parts, so 128 is the
    // deepest level read; the check bounds the recursion and so the call stack.
    if (depth > kMaxParseDepth) return syntax_error("nesting too deep", lx.pos);
    // Failed and discarded values count too, which bounds the work as well as the size.
    if (lx.object_count < std::numeric_limits<std::uint64_t>::max()) ++lx.object_count;
    if (lx.object_count > kMaxParseObjects) return syntax_error("object too large", lx.pos);
    skip_whitespace_and_comments(lx);
    if (lx.at_end()) return syntax_error("unexpected end of data", lx.data.size());
    const std::uint8_t b = lx.peek();
    switch (b) {
        case '(':
            ++lx.pos;
            return parse_literal_string(lx);
        case '/':
            ++lx.pos;
            return PdfObject(PdfName{read_name(lx)});
        case '[':
            ++lx.pos;
            return parse_array(lx, depth);
        case '<':
            if (lx.peek_at(1) == '<') {
                lx.pos += 2;
                return parse_dictionary(lx, depth);
            }
            ++lx.pos;
            return parse_hex_string(lx);
        default:
            if (b == '+' || b == '-' || b == '.' || is_digit(b)) return parse_number(lx);
            return parse_keyword(lx);
    }
}

}  // namespace weft
