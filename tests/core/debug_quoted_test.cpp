/*
 * Checks the quoting of text for messages: quotes, backslashes, controls and characters that
 * cannot be seen are escaped, visible ones stay as they are, and an invalid byte becomes U+FFFD.
 * The second test shows that the text for a failed task quotes its message the same way.
 */
#include "core/debug_quoted.hpp"

#include <gtest/gtest.h>

#include "core/runtime.hpp"

namespace tw {
namespace {

TEST(DebugQuoted, EscapesQuotesControlsAndInvisibleCharacters) {
  struct Case {
    // Held as strings with a length so that a NUL can stand inside: nul, the zero byte and end
    // make 7 bytes.
    std::string text, quoted;
  } cases[] = {
      {"", R"("")"},
      {"it's \"x\" \\ y", R"("it's \"x\" \\ y")"},
      {"a\tb\rc\nd", R"("a\tb\rc\nd")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"\x01\x7f", R"("\u{1}\u{7f}")"},
      {"no\u00a0break\u2028line\u2029para\u3000wide", R"("no\u{a0}break\u{2028}line\u{2029}para\u{3000}wide")"},
      {"zw\u200bj\ufeff", R"("zw\u{200b}j\u{feff}")"},                 // format characters
      {"e\u0301 a\u20dd", R"("e\u{301} a\u{20dd}")"},                   // grapheme extenders
      {"\ue000\U000e0001", R"("\u{e000}\u{e0001}")"},                    // private use, tag
      {"\U0010fffe", R"("\u{10fffe}")"},                                  // unassigned
      {"é 日本 🙂 fi", "\"é 日本 🙂 fi\""},                               // shown as they are
      {"bad\xff", "\"bad\uFFFD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.text), c.quoted) << c.quoted;
}

TEST(DebugQuoted, IsTheFailedTaskQuoting) {
  std::string message = "boom\u00a0\"x\"\n";
  EXPECT_EQ(task_panicked_text(7, &message), R"(task 7 panicked with message "boom\u{a0}\"x\"\n")");
}

}  // namespace
}  // namespace tw
