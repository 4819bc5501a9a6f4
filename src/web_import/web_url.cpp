/*
 * Decides which addresses the web features accept and supplies the blank-text helpers they share.
 * Importing demands http(s) with a host, while showing also allows a few hostless schemes but
 * refuses loopback names, so a link can pass one check and fail the other.
 */
#include "web_import/web_url.hpp"

#include "core/unicode.hpp"

namespace tw::web_import {

Result<Url> parse_web_url(std::string_view text) {
  auto parsed = parse_url(trim_white_space(text));
  if (!parsed) return fail("[web_invalid_url] invalid link");
  bool web = parsed->scheme == "http" || parsed->scheme == "https";
  if (!web || !parsed->host || parsed->host->empty()) return fail("[web_invalid_url] only http(s) links can be imported");
  return std::move(*parsed);
}

bool is_showable_url(const Url& url) {
  if (url.scheme == "about" || url.scheme == "blob" || url.scheme == "data") return true;
  if (url.scheme != "http" && url.scheme != "https") return false;
  if (!url.host || url.host->empty()) return false;
  // Trailing dots and letter case are removed before the comparison, so "LOCALHOST." is refused
  // like "localhost".
  std::string host = *url.host;
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) return true;
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Covers the IPv6 loopback both with and without brackets.
  if (host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]") return false;
  return !host.ends_with(".localhost");
}

bool is_showable_url(std::string_view text) {
  auto parsed = parse_url(text);
  // Text that doesn't parse is not showable.
  return parsed && is_showable_url(*parsed);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string title_or(const std::optional<std::string>& given, std::string fallback) {
  return given && !is_blank(*given) ? *given : std::move(fallback);
}

}  // namespace tw::web_import
