/*
 * Checks glob patterns in two steps: compile_glob turns a pattern into a compiled glob or an error
 * text, and glob_matches then runs that glob over a text. A match has to cover the whole text, and
 * a malformed pattern is refused while compiling, before there is anything to match with.
 */
#include "core/glob.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(Glob, MatchesWholeTexts) {
  struct Row {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Row rows[] = {
      {"main", "main", true},        {"main", "main2", false},       {"main", "mai", false},
      {"main", "Main", false},       {"*", "", true},                {"*", "any/thing", true},
      {"web-*", "web-import", true}, {"web-*", "web", false},        {"*-import", "quizlet-import", true},
      {"a*b*c", "aXbYbZc", true},    {"a*b*c", "aXbYcZ", false},     {"?", "é", true},
      {"??", "é", false},            {"[abc]x", "bx", true},         {"[abc]x", "dx", false},
      {"[a-c]", "b", true},          {"[!a-c]", "b", false},         {"[!a-c]", "d", true},
      {"[]]", "]", true},            {"[a-]", "-", true},            {"\\*", "*", true},
      {"\\*", "x", false},           {"https://*", "https://h/p?q#f", true},
      {"mailto:*", "mailto:a@b", true}, {"http://*", "https://h", false},
      {"**x", "abx", true},
  };
  for (const auto& r : rows) {
    auto g = compile_glob(r.pattern);
    ASSERT_TRUE(g.has_value()) << r.pattern << ": " << g.error();
    EXPECT_EQ(glob_matches(*g, r.text), r.matches) << r.pattern << " vs " << r.text;
  }
}

TEST(Glob, RefusesMalformedPatterns) {
  EXPECT_EQ(compile_glob("[abc").error(), "invalid glob pattern `[abc`: unclosed character class");
  EXPECT_EQ(compile_glob("x\\").error(), "invalid glob pattern `x\\`: dangling escape");
  EXPECT_EQ(compile_glob("[z-a]").error(), "invalid glob pattern `[z-a]`: character range out of order");
}

// The text holds no `b`, so the match must fail; a matcher that tried each way to split 5000
// letters among the stars would practically never finish.
TEST(Glob, LongStarRunsStayFast) {
  auto g = compile_glob("*a*a*a*a*a*a*a*a*b").value();
  EXPECT_FALSE(glob_matches(g, std::string(5000, 'a')));
}

}  // namespace
}  // namespace tw
