/*
 * Splits a URL pattern string into eight component texts, compiles each into a list of literal and
 * wildcard pieces, and matches those lists against the parts of a parsed URL. The stages are
 * separate calls, in that order: parse_url_pattern_string, compile_url_pattern,
 * url_pattern_matches. The splitter only finds separators and leaves escapes and wildcards in the
 * text; the compiler interprets them and refuses what is unsupported. A component with no text
 * compiles to no pieces and matches only an empty value, while an absent one compiles as `*`.
 */
#include "core/url_pattern.hpp"

#include <fmt/format.h>

namespace tw {
namespace {

bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

// The first unescaped occurrence of one of `chars` at or after `from`; a ":name" is a wildcard, never a
// separator, and with `skip_brackets` nothing inside "[...]" (IPv6 hosts) counts.
std::size_t find_syntax(std::string_view text, std::string_view chars, std::size_t from, bool skip_brackets = false) {
  int depth = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == ':' && i + 1 < text.size() && name_start(text[i + 1])) {
      while (i + 1 < text.size() && name_char(text[i + 1])) ++i;
      continue;
    }
    if (skip_brackets && c == '[') ++depth;
    if (skip_brackets && c == ']') --depth;
    if (depth == 0 && chars.find(c) != std::string_view::npos) return i;
  }
  return std::string_view::npos;
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

Result<std::vector<PatternPiece>> compile_component(std::string_view text, UrlComponent component) {
  std::vector<PatternPiece> pieces;
  // Neighbouring literal characters, escaped ones included, join into one piece;
  // compile_url_pattern relies on this when it expects a plain port such as "443" to be a single
  // piece. Protocol and host are folded to lower case because match_pieces compares exactly.
  auto literal = [&](char c) {
    if (pieces.empty() || pieces.back().kind != PatternPiece::Kind::Literal)
      pieces.push_back({PatternPiece::Kind::Literal, ""});
    bool folded = component == UrlComponent::Protocol || component == UrlComponent::Hostname;
    pieces.back().text += folded && c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // `?` and `+` are modifiers only directly after a wildcard. Elsewhere they are ordinary text,
    // so the plus in "git+ssh" is a literal.
    bool after_wildcard = !pieces.empty() && pieces.back().kind != PatternPiece::Kind::Literal;
    if (c == '\\') {
      if (++i == text.size()) return fail("dangling escape");
      literal(text[i]);
    } else if (c == '*') {
      pieces.push_back({PatternPiece::Kind::FullWildcard, ""});
    } else if (c == ':' && i + 1 < text.size() && name_start(text[i + 1])) {
      while (i + 1 < text.size() && name_char(text[i + 1])) ++i;
      pieces.push_back({PatternPiece::Kind::SegmentWildcard, ""});
    } else if (c == '(' || c == ')' || c == '{' || c == '}') {
      return fail(fmt::format("unsupported group syntax `{}`", c));
    } else if ((c == '?' || c == '+') && after_wildcard) {
      return fail(fmt::format("unsupported modifier `{}`", c));
    } else {
      literal(c);
    }
  }
  return pieces;
}

// '\0' stands for no delimiter: a `:name` in those components may run over any character.
char segment_delimiter(UrlComponent c) {
  if (c == UrlComponent::Hostname) return '.';
  if (c == UrlComponent::Pathname) return '/';
  return '\0';
}

// Tries to match pieces from `k` on against all of `s`, by backtracking: each wildcard takes its
// shortest length first and grows while the rest fails. For "/:id/edit" against "/42/edit" the
// wildcard first takes "4", which leaves "2/edit" and fails on the literal "/edit"; with "42" the
// rest fits. Recursion goes one level deeper per piece, not per character.
bool match_pieces(const std::vector<PatternPiece>& pieces, std::size_t k, std::string_view s, char delimiter) {
  if (k == pieces.size()) return s.empty();
  const PatternPiece& p = pieces[k];
  switch (p.kind) {
    case PatternPiece::Kind::Literal:
      return s.starts_with(p.text) && match_pieces(pieces, k + 1, s.substr(p.text.size()), delimiter);
    case PatternPiece::Kind::FullWildcard:
      for (std::size_t n = 0; n <= s.size(); ++n)
        if (match_pieces(pieces, k + 1, s.substr(n), delimiter)) return true;
      return false;
    case PatternPiece::Kind::SegmentWildcard:
      // Starts at 1, so a named wildcard needs at least one character where `*` accepts none. The
      // loop ends at the delimiter, so `:id` in a path cannot reach across a "/".
      for (std::size_t n = 1; n <= s.size() && (delimiter == '\0' || s[n - 1] != delimiter); ++n)
        if (match_pieces(pieces, k + 1, s.substr(n), delimiter)) return true;
      return false;
  }
  return false;
}

}  // namespace

Result<UrlPatternInit> parse_url_pattern_string(std::string_view text) {
  auto error = [&](std::string_view why) { return fail(fmt::format("invalid URL pattern `{}`: {}", text, why)); };
  UrlPatternInit init;
  std::size_t colon = find_syntax(text, ":", 0);
  std::string_view protocol = colon == std::string_view::npos ? std::string_view() : text.substr(0, colon);
  // Without a separating colon `protocol` is empty and the function returns here, so `colon + 1`
  // below never works on npos. A backslash is not in the list either, so a protocol with an escape
  // is refused.
  if (protocol.empty() || protocol.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.*") !=
                              std::string_view::npos)
    return error("a pattern without a protocol needs a base URL");
  init[UrlComponent::Protocol] = std::string(protocol);
  std::size_t pos = colon + 1;
  if (text.substr(pos).starts_with("//")) {
    pos += 2;
    // npos means the authority runs to the end of the text; the minimum turns it into a usable
    // index.
    std::size_t end = std::min(find_syntax(text, "/?#", pos), text.size());
    std::string_view authority = text.substr(pos, end - pos);
    std::size_t host_from = 0;
    // The last unescaped "@" ends the user information, so "a@b@host" has the host "host".
    // `host_from` stays 0 only when there is no "@" at all.
    for (std::size_t at = find_syntax(authority, "@", 0); at != std::string_view::npos;
         at = find_syntax(authority, "@", at + 1))
      host_from = at + 1;
    if (host_from > 0) {
      std::string_view userinfo = authority.substr(0, host_from - 1);
      std::size_t split = find_syntax(userinfo, ":", 0);
      init[UrlComponent::Username] = std::string(userinfo.substr(0, split));
      if (split != std::string_view::npos) init[UrlComponent::Password] = std::string(userinfo.substr(split + 1));
    }
    std::string_view hostport = authority.substr(host_from);
    // Brackets are skipped so that the colons of an IPv6 host do not count: in "[::1]:8080" the
    // port separator is the one at index 5.
    std::size_t port_at = find_syntax(hostport, ":", 0, true);
    init[UrlComponent::Hostname] = std::string(hostport.substr(0, port_at));
    // A pattern that names a host and no port accepts only the default port.
    init[UrlComponent::Port] = port_at == std::string_view::npos ? "" : std::string(hostport.substr(port_at + 1));
    pos = end;
  }
  std::size_t search_at = find_syntax(text, "?#", pos);
  std::size_t hash_at = find_syntax(text, "#", pos);
  std::size_t path_end = std::min(search_at, text.size());
  if (path_end > pos) init[UrlComponent::Pathname] = std::string(text.substr(pos, path_end - pos));
  if (search_at != std::string_view::npos && text[search_at] == '?')
    init[UrlComponent::Search] = std::string(text.substr(search_at + 1, std::min(hash_at, text.size()) - search_at - 1));
  if (hash_at != std::string_view::npos) init[UrlComponent::Hash] = std::string(text.substr(hash_at + 1));
  return init;
}

Result<UrlPattern> compile_url_pattern(const UrlPatternInit& init) {
  UrlPattern pattern;
  for (std::size_t i = 0; i < kUrlComponentCount; ++i) {
    auto component = static_cast<UrlComponent>(i);
    auto pieces = compile_component(init.parts[i].value_or("*"), component);
    if (!pieces) return fail(fmt::format("invalid URL pattern component `{}`: {}", init.parts[i].value_or("*"),
                                         pieces.error()));
    pattern.components[i] = std::move(*pieces);
  }
  // A special scheme's default port written out means the same as no port.
  const auto& protocol = pattern.components[static_cast<std::size_t>(UrlComponent::Protocol)];
  auto& port = pattern.components[static_cast<std::size_t>(UrlComponent::Port)];
  // Applies only when both sides are one literal piece: "https" with "443" ends up with no port
  // pieces, as if none had been written. A protocol such as "http*" has no single default port, so
  // its port stays as given.
  if (protocol.size() == 1 && protocol[0].kind == PatternPiece::Kind::Literal && port.size() == 1 &&
      port[0].kind == PatternPiece::Kind::Literal && default_port(lower_ascii(protocol[0].text)) &&
      port[0].text == std::to_string(*default_port(lower_ascii(protocol[0].text))))
    port.clear();
  return pattern;
}

bool url_pattern_matches(const UrlPattern& pattern, const Url& url) {
  // The order must follow UrlComponent, because the same index picks the pieces and the delimiter.
  // A URL without a query or fragment counts as having an empty one.
  const std::string values[kUrlComponentCount] = {
      url.scheme, url.username, url.password, url.hostname(), url.port_text(), url.pathname(),
      url.query.value_or(""), url.fragment.value_or(""),
  };
  for (std::size_t i = 0; i < kUrlComponentCount; ++i)
    if (!match_pieces(pattern.components[i], 0, values[i], segment_delimiter(static_cast<UrlComponent>(i))))
      return false;
  return true;
}

bool url_pattern_matches(const UrlPattern& pattern, std::string_view url) {
  auto parsed = parse_url(url);
  return parsed && url_pattern_matches(pattern, *parsed);
}

}  // namespace tw
