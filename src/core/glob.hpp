#pragma once
// Glob patterns over whole texts: `*` any run of characters (including "/"), `?` one character,
// `[abc]`, `[a-z]` and negated `[!a-z]` classes, `\` escapes the next character. Used for window and
// webview labels and for the opener's URL scope.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tw {

struct GlobToken {
  enum class Kind { Literal, AnyOne, AnyRun, Class } kind = Kind::Literal;
  char32_t literal = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;  // inclusive, for classes
};

struct GlobPattern {
  std::string text;
  std::vector<GlobToken> tokens;
};

// Errors: "invalid glob pattern `P`: " + reason.
Result<GlobPattern> compile_glob(std::string_view pattern);
bool glob_matches(const GlobPattern& pattern, std::string_view text);

}  // namespace tw
