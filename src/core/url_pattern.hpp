#pragma once
// URL patterns after the WHATWG URL Pattern standard, for the subset the program's patterns use:
// constructor strings such as "https://*.example.com/*", component patterns made of literal text, the
// full wildcard `*`, named segment wildcards `:name` and `\` escapes. Regular-expression groups,
// `{}` groups and modifiers are refused when compiling.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "url/url.hpp"

namespace tw {

enum class UrlComponent { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash };
inline constexpr std::size_t kUrlComponentCount = 8;

// The component texts a constructor string names; absent components stay empty optionals.
struct UrlPatternInit {
  std::array<std::optional<std::string>, kUrlComponentCount> parts;
  std::optional<std::string>& operator[](UrlComponent c) { return parts[static_cast<std::size_t>(c)]; }
  const std::optional<std::string>& operator[](UrlComponent c) const { return parts[static_cast<std::size_t>(c)]; }
};

struct PatternPiece {
  enum class Kind { Literal, FullWildcard, SegmentWildcard } kind;
  std::string text;  // literal text
};

struct UrlPattern {
  std::array<std::vector<PatternPiece>, kUrlComponentCount> components;
};

// Splits a constructor string into its components. Errors: "invalid URL pattern `P`: " + reason.
Result<UrlPatternInit> parse_url_pattern_string(std::string_view text);
// Compiles the components; an absent component becomes `*`, as the standard says.
Result<UrlPattern> compile_url_pattern(const UrlPatternInit& init);

bool url_pattern_matches(const UrlPattern& pattern, const Url& url);
// A text that does not parse as a URL matches nothing.
bool url_pattern_matches(const UrlPattern& pattern, std::string_view url);

}  // namespace tw
