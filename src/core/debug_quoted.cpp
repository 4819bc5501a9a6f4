/*
 * Builds the quoted text one code point at a time: short escapes first, then shown_escaped picks
 * between a hexadecimal escape and the character itself.
 */
#include "core/debug_quoted.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "core/unicode.hpp"

namespace tw {
namespace {

bool shown_escaped(char32_t c) {
  // U+0020 is itself in category Zs, so it must leave before the switch.
  if (c == U' ') return false;
  // Combining marks need this test, as their categories fall to the default below.
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND)) return true;
  switch (general_category(c)) {
    case GeneralCategory::Cc:
    case GeneralCategory::Cf:
    case GeneralCategory::Cs:
    case GeneralCategory::Co:
    case GeneralCategory::Cn:
    case GeneralCategory::Zl:
    case GeneralCategory::Zp:
    case GeneralCategory::Zs: return true;
    default: return false;
  }
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = next_code_point(text, i);
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (shown_escaped(c)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        else append_utf8(out, c);
    }
  }
  return out + "\"";
}

}  // namespace tw
