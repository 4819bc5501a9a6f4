/*
 * Turns literals into the byte types the parser takes, and bytes and errors back into strings, so
 * tests can write PDF syntax as plain text and compare results as text. `span_of` only views its
 * argument, so the text must outlive any lexer built on it.
 */
#pragma once
#include <string>
#include <string_view>

#include "cos/object.hpp"
#include "cos/parser/lexer.hpp"

namespace weft::test {

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string text_of(ByteSpan bytes) { return std::string(bytes.begin(), bytes.end()); }
inline ByteSpan span_of(std::string_view text) {
    return ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}
inline PdfName name(std::string_view text) { return PdfName{bytes_of(text)}; }

// Parses one object from text; `end` receives the lexer position afterwards.
inline PdfResult<PdfObject> parse_text(std::string_view text, std::uint64_t* end = nullptr) {
    Lexer lexer{span_of(text), 0, 0};
    auto result = parse_object(lexer, 0);
    if (end) *end = lexer.pos;
    return result;
}

inline std::string error_text(const PdfError& error) { return pdf_error_message(error); }

}  // namespace weft::test
