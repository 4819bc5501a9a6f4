/*
 * Compiles a pattern into a flat list of tokens and later runs that list over a text. Both sides
 * are decoded to code points first, so `?` and class ranges work on characters rather than bytes.
 * Compiling rejects malformed patterns; matching has no error answer and succeeds only when the
 * whole text and the whole token list are used up.
 */
#include "core/glob.hpp"

#include <fmt/format.h>

#include "core/unicode.hpp"

namespace tw {
namespace {

std::u32string decode(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) out += next_code_point(text, i);
  return out;
}

GlobToken token(GlobToken::Kind kind, char32_t literal = 0) {
  GlobToken t;
  t.kind = kind;
  t.literal = literal;
  return t;
}

// Answers for exactly one character. AnyRun is false here because glob_matches handles a star
// before it asks.
bool token_matches(const GlobToken& t, char32_t c) {
  switch (t.kind) {
    case GlobToken::Kind::Literal: return t.literal == c;
    case GlobToken::Kind::AnyOne: return true;
    case GlobToken::Kind::AnyRun: return false;
    case GlobToken::Kind::Class: {
      bool in = false;
      for (auto [lo, hi] : t.ranges) in = in || (c >= lo && c <= hi);
      return in != t.negated;
    }
  }
  return false;
}

}  // namespace

Result<GlobPattern> compile_glob(std::string_view pattern) {
  auto error = [&](std::string_view why) { return fail(fmt::format("invalid glob pattern `{}`: {}", pattern, why)); };
  std::u32string p = decode(pattern);
  GlobPattern out{std::string(pattern), {}};
  for (std::size_t i = 0; i < p.size(); ++i) {
    char32_t c = p[i];
    if (c == U'*') {
      // Consecutive stars mean the same as one.
      if (out.tokens.empty() || out.tokens.back().kind != GlobToken::Kind::AnyRun)
        out.tokens.push_back(token(GlobToken::Kind::AnyRun));
    } else if (c == U'?') {
      out.tokens.push_back(token(GlobToken::Kind::AnyOne));
    } else if (c == U'\\') {
      // Steps onto the escaped character, which becomes a literal whatever it is; a backslash at
      // the very end has nothing to escape.
      if (++i == p.size()) return error("dangling escape");
      out.tokens.push_back(token(GlobToken::Kind::Literal, p[i]));
    } else if (c == U'[') {
      GlobToken t = token(GlobToken::Kind::Class);
      std::size_t j = i + 1;
      if (j < p.size() && (p[j] == U'!' || p[j] == U'^')) {
        t.negated = true;
        ++j;
      }
      // A "]" right after the opening bracket is a member, not the end.
      for (bool first = true; j < p.size() && (first || p[j] != U']'); ++j, first = false) {
        char32_t lo = p[j];
        // A "-" makes a range only with a member after it: `[a-c]` is one range, `[a-]` holds "a"
        // and "-". A backslash is an ordinary member inside a class.
        if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
          if (p[j + 2] < lo) return error("character range out of order");
          t.ranges.emplace_back(lo, p[j + 2]);
          j += 2;
        } else {
          t.ranges.emplace_back(lo, lo);
        }
      }
      if (j >= p.size()) return error("unclosed character class");
      out.tokens.push_back(std::move(t));
      // Leaves i on the closing bracket; the loop's own increment steps past it.
      i = j;
    } else {
      out.tokens.push_back(token(GlobToken::Kind::Literal, c));
    }
  }
  return out;
}

bool glob_matches(const GlobPattern& pattern, std::string_view text) {
  // Linear-time wildcard matching: on a mismatch, retry from the last star one character further.
  std::u32string s = decode(text);
  const auto& t = pattern.tokens;
  std::size_t pi = 0, si = 0;
  std::size_t star = std::string::npos, star_si = 0;
  while (si < s.size()) {
    if (pi < t.size() && t[pi].kind == GlobToken::Kind::AnyRun) {
      star = pi++;
      star_si = si;
    } else if (pi < t.size() && token_matches(t[pi], s[si])) {
      ++pi;
      ++si;
    } else if (star != std::string::npos) {
      // Lets the last star take one more character. For `a*bc` on "abxbc", "b" matches but "x" is
      // not "c", so the star takes "b", then "x", and the final "bc" fits.
      pi = star + 1;
      si = ++star_si;
    } else {
      return false;
    }
  }
  while (pi < t.size() && t[pi].kind == GlobToken::Kind::AnyRun) ++pi;
  // Trailing stars match nothing; any other token left over means the text ended too soon.
  return pi == t.size();
}

}  // namespace tw
