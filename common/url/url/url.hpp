#pragma once
// The WHATWG URL parser and serialiser, for the URLs the program handles: special schemes (http,
// https, ws, wss, ftp, file) and opaque ones (mailto:, tel:, our own schemes), hosts with IDNA,
// IPv4 (all numeric forms) and IPv6, dot segments, query, fragment and resolution against a base.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/url_result.hpp"

namespace tw {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised: domain, IPv4, "[IPv6]", opaque host or empty
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::vector<std::string> path;  // segments, for hierarchical URLs
  std::optional<std::string> opaque_path;  // set instead of `path` for URLs such as "mailto:x"
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  std::string href() const;
  std::string href_without_fragment() const;
  // The getters of the page's URL object: "" where a part is absent.
  std::string protocol() const;  // scheme + ":"
  std::string host_and_port() const;
  std::string hostname() const;
  std::string port_text() const;
  std::string pathname() const;
  std::string search() const;  // "?" + query, or "" when the query is absent or empty
  std::string hash() const;    // "#" + fragment, or "" when absent or empty
  std::string origin() const;  // "scheme://host[:port]" for http(s), ws(s) and ftp; "null" otherwise
};

// Parses `input`, resolved against `base` when given. Errors: "invalid URL: " + reason.
UrlResult<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The scheme's default port, for special schemes that have one.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace tw
