#include "content/content_reader.hpp"

#include <algorithm>
#include <cstring>

#include "content/inline_image.hpp"

namespace weft {
namespace {

bool starts_object(std::uint8_t b) {
    return b == '(' || b == '/' || b == '[' || b == '<' || b == '+' || b == '-' || b == '.' || is_digit(b);
}

bool is_literal_keyword(ByteSpan token) {
    const auto word = as_text(token);
    return word == "true" || word == "false" || word == "null";
}

// Exact powers of ten: a decimal with at most 15 digits divided by one of them is rounded once,
// so it gets the same value a full decimal converter gives.
constexpr double kExactPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// True when an integer operand at the lexer's position is followed by "G R" and so begins a reference;
// the lexer's position does not move.
bool reference_follows(const Lexer& lexer) {
    Lexer ahead = lexer;
    skip_whitespace_and_comments(ahead);
    if (ahead.at_end() || !is_digit(ahead.peek())) return false;
    if (!is_digit_token(read_token(ahead))) return false;
    return expect_keyword(ahead, "R");
}

}  // namespace

// The forms nearly every operand takes ("12", "-3", "0.5", "-.25", "7." with at most 15 digits, a
// name without "#" escapes), read without the general object parser. Any other form, and an integer
// that may begin a reference, is left to that parser, which reads these forms to the same values.
bool ContentReader::read_plain_operand(std::vector<PdfObject>& operands) {
    const ByteSpan data = lexer_.data;
    const std::uint64_t size = data.size();
    std::uint64_t i = lexer_.pos;
    if (data[i] == '/') {
        const std::uint64_t first = ++i;
        while (i < size && !is_pdf_terminator(data[i])) {
            if (data[i] == '#') return false;
            ++i;
        }
        if (operands.size() < kMaxOperands) operands.emplace_back(PdfName{Bytes(data.begin() + first, data.begin() + i)});
        lexer_.pos = i;
        return true;
    }
    const bool negative = data[i] == '-';
    if (negative) ++i;
    std::uint64_t mantissa = 0;
    int digits = 0;
    int fraction_digits = 0;
    bool point = false;
    for (; i < size && !is_pdf_terminator(data[i]); ++i) {
        const std::uint8_t b = data[i];
        if (is_digit(b)) {
            mantissa = mantissa * 10 + (b - '0');
            ++digits;
            fraction_digits += point;
        } else if (b == '.' && !point) {
            point = true;
        } else {
            return false;
        }
        if (digits > 15) return false;
    }
    if (digits == 0) return false;
    if (!point) {
        const auto integer = negative ? -static_cast<std::int64_t>(mantissa) : static_cast<std::int64_t>(mantissa);
        const Lexer after{data, i, 0};
        if (integer >= 0 && integer <= 0xFFFFFFFFLL && reference_follows(after)) return false;
        lexer_.pos = i;
        if (operands.size() < kMaxOperands) operands.emplace_back(integer);
        return true;
    }
    double real = static_cast<double>(mantissa) / kExactPowersOfTen[fraction_digits];
    if (negative) real = -real;
    lexer_.pos = i;
    if (operands.size() < kMaxOperands) operands.emplace_back(real);
    return true;
}

bool ContentReader::next(ContentOperation& operation) {
    operation.operands.clear();
    if (!carried_.empty()) operation.operands.swap(carried_);
    if (!operation.inline_image.entries.empty()) operation.inline_image = PdfDictionary();
    operation.inline_data = {};
    for (;;) {
        skip_whitespace_and_comments(lexer_);
        if (lexer_.at_end()) return false;
        const std::uint64_t start = lexer_.pos;
        const std::uint8_t b = lexer_.peek();
        if (starts_object(b)) {
            if (b != '(' && b != '[' && b != '<' && b != '+' && read_plain_operand(operation.operands)) continue;
            lexer_.object_count = 0;
            auto value = parse_object(lexer_, 0);
            if (value) {
                if (operation.operands.size() < kMaxOperands) operation.operands.push_back(std::move(*value));
                continue;
            }
            // Damage that ran to the end of the data hides everything after it.
            if (lexer_.at_end()) {
                stopped_early_ = true;
                return false;
            }
            if (lexer_.pos == start) ++lexer_.pos;
            continue;
        }
        const ByteSpan token = read_token(lexer_);
        if (token.empty()) {
            // A stray delimiter such as ']', '>' or ')'.
            ++lexer_.pos;
            continue;
        }
        if (is_literal_keyword(token)) {
            lexer_.pos = start;
            lexer_.object_count = 0;
            auto value = parse_object(lexer_, 0);
            if (value && operation.operands.size() < kMaxOperands) operation.operands.push_back(std::move(*value));
            continue;
        }
        operation.op = as_text(token);
        if (operation.op == "BI") return read_inline_image(operation);
        return true;
    }
}

bool ContentReader::read_inline_image(ContentOperation& operation) {
    // Key and value pairs up to the "ID" keyword.
    for (;;) {
        skip_whitespace_and_comments(lexer_);
        if (lexer_.at_end()) {
            stopped_early_ = true;
            return false;
        }
        if (keyword_at(lexer_.data, lexer_.pos, "ID")) {
            lexer_.pos += 2;
            break;
        }
        const std::uint64_t start = lexer_.pos;
        lexer_.object_count = 0;
        auto key = parse_object(lexer_, 0);
        const auto* name = key ? key->as<PdfName>() : nullptr;
        if (!name) {
            if (lexer_.at_end()) {
                stopped_early_ = true;
                return false;
            }
            if (lexer_.pos == start) ++lexer_.pos;
            continue;
        }
        skip_whitespace_and_comments(lexer_);
        if (keyword_at(lexer_.data, lexer_.pos, "ID")) continue;
        lexer_.object_count = 0;
        auto value = parse_object(lexer_, 0);
        if (!value) continue;
        dictionary_insert(operation.inline_image, name->bytes, std::move(*value));
    }
    // One white-space byte separates "ID" from the data.
    if (!lexer_.at_end() && is_pdf_whitespace(lexer_.peek())) ++lexer_.pos;
    const auto end = find_inline_image_end(lexer_.data, lexer_.pos, operation.inline_image);
    if (!end) {
        stopped_early_ = true;
        return false;
    }
    operation.inline_data = lexer_.data.subspan(lexer_.pos, end->data_end - lexer_.pos);
    lexer_.pos = end->after_ei;
    operation.op = "BI";
    return true;
}

}  // namespace weft
