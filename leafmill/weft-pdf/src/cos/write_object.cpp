/*
 * Serializes a PDF object tree to text by recursion. write_pdf_syntax starts with an empty string,
 * and write picks the form for the type held, calling itself for array elements and, through
 * write_dictionary, for dictionary values. All the helpers that take the string append to it, so
 * the order of calls is the order of the output.
 */
#include "cos/write_object.hpp"

#include <cmath>

#include <fmt/format.h>

#include "cos/parser/lexer.hpp"

namespace weft {
namespace {

void write(std::string& out, const PdfObject& object);

void write_name(std::string& out, ByteSpan name) {
    out.push_back('/');
    for (const auto b : name) {
        // The "#" is escaped too, or a reader would take it as the start of an escape. The name "A
        // B" becomes /A#20B.
        if (b < 0x21 || b > 0x7E || b == '#' || is_pdf_delimiter(b)) {
            out += fmt::format("#{:02X}", b);
        } else {
            out.push_back(static_cast<char>(b));
        }
    }
}

void write_string(std::string& out, const PdfString& s) {
    if (s.is_hex) {
        out.push_back('<');
        for (const auto b : s.bytes) out += fmt::format("{:02x}", b);
        out.push_back('>');
        return;
    }
    out.push_back('(');
    for (const auto b : s.bytes) {
        if (b == '(' || b == ')' || b == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(b));
        } else if (b < 0x20 || b > 0x7E) {
            // Octal escapes have three digits, so a digit that follows is not read as part of the
            // escape: byte 5 and then "1" give \0051.
            out += fmt::format("\\{:03o}", b);
        } else {
            out.push_back(static_cast<char>(b));
        }
    }
    out.push_back(')');
}

std::string format_real(double value) {
    if (!std::isfinite(value)) return fmt::format("{}", value);
    std::string text = fmt::format("{}", value);
    if (text.find('e') == std::string::npos) return text;
    // PDF numbers have no exponent form, so 1e-05 is formatted again with 17 decimals and trimmed
    // to 0.00001.
    text = fmt::format("{:.17f}", value);
    while (text.back() == '0') text.pop_back();
    // The trimming above stops at the point, which keeps the zeros of a whole number: 1e+20 ends
    // as 1 and twenty zeros.
    if (text.back() == '.') text.pop_back();
    return text;
}

void write_dictionary(std::string& out, const PdfDictionary& dict) {
    out += "<<";
    for (const auto& entry : dict.entries) {
        out.push_back(' ');
        write_name(out, entry.key);
        out.push_back(' ');
        write(out, entry.value);
    }
    out += " >>";
}

void write(std::string& out, const PdfObject& object) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, PdfNull>) {
                out += "null";
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                out += fmt::format("{}", v);
            } else if constexpr (std::is_same_v<T, double>) {
                out += format_real(v);
            } else if constexpr (std::is_same_v<T, PdfString>) {
                write_string(out, v);
            } else if constexpr (std::is_same_v<T, PdfName>) {
                write_name(out, v.bytes);
            } else if constexpr (std::is_same_v<T, PdfArray>) {
                out.push_back('[');
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i) out.push_back(' ');
                    write(out, v[i]);
                }
                out.push_back(']');
            } else if constexpr (std::is_same_v<T, PdfDictionary>) {
                write_dictionary(out, v);
            } else if constexpr (std::is_same_v<T, PdfStream>) {
                // The dictionary goes out as it stands; /Length is not recomputed from the raw
                // data.
                write_dictionary(out, v.dict);
                out += "\nstream\n";
                const auto raw = v.raw_data();
                out.append(reinterpret_cast<const char*>(raw.data()), raw.size());
                out += "\nendstream";
            } else {
                out += display(v);
            }
        },
        object.value);
}

}  // namespace

std::string write_pdf_syntax(const PdfObject& object) {
    std::string out;
    write(out, object);
    return out;
}

}  // namespace weft
