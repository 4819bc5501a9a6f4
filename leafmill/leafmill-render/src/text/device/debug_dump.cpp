/*
 * Builds the pieces of the diagnostic lines and writes finished lines to standard error. Numbers
 * get a short, uniform form that debug_matrix joins into a list, and text is quoted with
 * unprintable characters escaped. Callers check text_debug_enabled first, then assemble a line and
 * pass it to write_debug_line.
 */
#include "debug_dump.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "../unicode_text.h"

namespace leafmill::text {

// Presence alone counts: a value of 0 also turns the output on.
bool text_debug_enabled() {
  // A function-local static: one environment check, other threads wait for it.
  static const bool enabled = std::getenv("LEAFMILL_TEXT_DEBUG") != nullptr;
  return enabled;
}

namespace {

std::string shortest(double value, std::chars_format format) {
  char buffer[64];
  // The result's error code is not looked at, so the text must fit. debug_number asks for fixed
  // form only from 0.0001 up to below 1e16, which stays far below 64 characters.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format);
  return std::string(buffer, result.ptr);
}

// "1.5e-05" as "1.5e-5", "1e+16" as "1e16".
std::string plain_exponent(const std::string& scientific) {
  // to_chars writes an exponent sign and at least two digits. The minus is kept, the plus dropped,
  // and leading zeros are skipped up to the last digit.
  const std::size_t e = scientific.find('e');
  std::string out = scientific.substr(0, e + 1);
  std::size_t at = e + 1;
  if (scientific[at] == '-') out += '-';
  if (scientific[at] == '-' || scientific[at] == '+') ++at;
  while (at + 1 < scientific.size() && scientific[at] == '0') ++at;
  return out + scientific.substr(at);
}

bool needs_escape(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return c != U' ';
    default:
      // A combining mark such as U+0301 would otherwise be drawn onto the character or quote
      // before it.
      return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND);
  }
}

}  // namespace

std::string debug_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  const double magnitude = std::fabs(value);
  // Zero is kept out of the small range and prints as 0.0; 0.00005 becomes 5e-5 and 12 becomes
  // 12.0.
  if (magnitude >= 1e16 || (magnitude != 0 && magnitude < 0.0001))
    return plain_exponent(shortest(value, std::chars_format::scientific));
  std::string fixed = shortest(value, std::chars_format::fixed);
  if (fixed.find('.') == std::string::npos) fixed += ".0";
  return fixed;
}

std::string debug_matrix(const weft::Matrix& m) {
  return "[" + debug_number(m.a) + ", " + debug_number(m.b) + ", " + debug_number(m.c) + ", " +
         debug_number(m.d) + ", " + debug_number(m.e) + ", " + debug_number(m.f) + "]";
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t c = detail::next_code_point(text, at);
    switch (c) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\0': out += "\\0"; continue;
      default: break;
    }
    if (needs_escape(c)) {
      char hex[16];
      const auto result = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16);
      out += "\\u{" + std::string(hex, result.ptr) + "}";
    } else {
      out.append(text, start, at - start);
    }
  }
  return out + "\"";
}

// No newline is added, so the caller must end the line itself.
void write_debug_line(const std::string& line) {
  // One fwrite per line: stdio locks the stream for the whole call.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace leafmill::text
