/*
 * Splits a content stream into operations by gathering operands until a keyword that is not a
 * literal ends the run. Damaged bytes are skipped so that later operators can still be read, and
 * an inline image is taken whole, from BI past its EI, as one operation. When an object or image
 * runs off the end of the data, its start is recorded and reading stops.
 */
#include "content/content_reader.hpp"

#include <algorithm>
#include <cstring>

#include "content/inline_image.hpp"
#include "cos/parser/plain_object.hpp"

namespace weft {
namespace {

bool starts_object(std::uint8_t b) {
    return b == '(' || b == '/' || b == '[' || b == '<' || b == '+' || b == '-' || b == '.' || is_digit(b);
}

bool is_literal_keyword(ByteSpan token) {
    const auto word = as_text(token);
    return word == "true" || word == "false" || word == "null";
}

}  // namespace

bool ContentReader::next(ContentOperation& operation) {
    operation.operands.clear();
    // The operands were just cleared, so the swap leaves carried_ empty and the carried values
    // reach one operation only.
    if (!carried_.empty()) operation.operands.swap(carried_);
    if (!operation.inline_image.entries.empty()) operation.inline_image = PdfDictionary();
    operation.inline_data = {};
    for (;;) {
        skip_whitespace_and_comments(lexer_);
        if (lexer_.at_end()) return false;
        const std::uint64_t start = lexer_.pos;
        const std::uint8_t b = lexer_.peek();
        if (starts_object(b)) {
            if (read_plain_object(lexer_, operation.operands, kMaxOperands)) continue;
            lexer_.object_count = 0;
            auto value = parse_object(lexer_, 0);
            if (value) {
                // Past the limit the value is still parsed, which moves the lexer beyond it, and
                // then dropped.
                if (operation.operands.size() < kMaxOperands) operation.operands.push_back(std::move(*value));
                continue;
            }
            // Damage that ran to the end of the data hides everything after it.
            if (lexer_.at_end()) return stop_unfinished(start);
            // A failed parse may consume nothing; stepping one byte keeps the loop from spinning
            // on the same spot.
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
            // The token has already been consumed, so the lexer goes back for parse_object to read
            // it as a value.
            lexer_.pos = start;
            lexer_.object_count = 0;
            auto value = parse_object(lexer_, 0);
            if (value && operation.operands.size() < kMaxOperands) operation.operands.push_back(std::move(*value));
            continue;
        }
        operation.op = as_text(token);
        if (operation.op == "BI") return read_inline_image(operation, start);
        return true;
    }
}

bool ContentReader::stop_unfinished(std::uint64_t start) {
    unfinished_from_ = static_cast<std::size_t>(start);
    return false;
}

bool ContentReader::read_inline_image(ContentOperation& operation, std::uint64_t bi_start) {
    // Key and value pairs up to the "ID" keyword.
    for (;;) {
        skip_whitespace_and_comments(lexer_);
        if (lexer_.at_end()) return stop_unfinished(bi_start);
        if (keyword_at(lexer_.data, lexer_.pos, "ID")) {
            lexer_.pos += 2;
            break;
        }
        const std::uint64_t start = lexer_.pos;
        lexer_.object_count = 0;
        auto key = parse_object(lexer_, 0);
        const auto* name = key ? key->as<PdfName>() : nullptr;
        if (!name) {
            if (lexer_.at_end()) return stop_unfinished(bi_start);
            if (lexer_.pos == start) ++lexer_.pos;
            continue;
        }
        skip_whitespace_and_comments(lexer_);
        // A key directly before ID has no value: it is dropped, and the top of the loop consumes
        // the ID.
        if (keyword_at(lexer_.data, lexer_.pos, "ID")) continue;
        lexer_.object_count = 0;
        auto value = parse_object(lexer_, 0);
        if (!value) continue;
        dictionary_insert(operation.inline_image, name->bytes, std::move(*value));
    }
    // One white-space byte separates "ID" from the data.
    if (!lexer_.at_end() && is_pdf_whitespace(lexer_.peek())) ++lexer_.pos;
    const auto end = find_inline_image_end(lexer_.data, lexer_.pos, operation.inline_image);
    if (!end) return stop_unfinished(bi_start);
    // A view into the stream, not a copy. With data at 20, data_end 21 and EI at 22, it spans one
    // byte and reading resumes at 24.
    operation.inline_data = lexer_.data.subspan(lexer_.pos, end->data_end - lexer_.pos);
    lexer_.pos = end->after_ei;
    operation.op = "BI";
    return true;
}

}  // namespace weft
