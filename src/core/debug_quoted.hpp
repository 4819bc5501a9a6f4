#pragma once
// A text in double quotes for messages and diagnostics (failed-task texts, reader errors): quotes and
// backslashes escaped, tab, carriage return, line feed and U+0000 as \t \r \n \0, and every invisible
// or combining character (controls, format, surrogates, private use, unassigned, line and paragraph
// separators, spaces other than U+0020, grapheme extenders) as \u{hex}. Ill-formed UTF-8 shows as
// U+FFFD.
#include <string>
#include <string_view>

namespace tw {

std::string debug_quoted(std::string_view text);

}  // namespace tw
