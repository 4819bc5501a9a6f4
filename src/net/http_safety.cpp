// What the HTTP client lets through: secure targets and redirects, header names and values.
#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "core/unicode.hpp"
#include "net/http_client.hpp"
#include "net/http_transfer.hpp"

namespace tw::net {
namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return (x | 0x20) == (y | 0x20) || x == y;
  });
}

// Expects an IPv6 host in brackets, as libcurl's URL API gives it.
bool is_loopback_host(std::string host) {
  for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  return host.find_first_not_of("0123456789.") == std::string::npos;
}

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

UrlHandle new_url() { return UrlHandle(curl_url(), &curl_url_cleanup); }

std::string url_part(CURLU* url, CURLUPart part) {
  // Stays null when the part cannot be had, and a std::string must not be built from null. libcurl
  // allocates the text, so it is given back with curl_free.
  char* value = nullptr;
  curl_url_get(url, part, &value, 0);
  std::string out = value ? value : "";
  curl_free(value);
  return out;
}

bool is_secure_target(CURLU* url) {
  auto scheme = url_part(url, CURLUPART_SCHEME);
  return scheme == "https" || (scheme == "http" && is_loopback_host(url_part(url, CURLUPART_HOST)));
}

// RFC 9110 token characters.
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool is_secure_redirect(CURL* easy, std::string_view location) {
  char* current = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current);
  auto target = new_url();
  if (!target || !current || curl_url_set(target.get(), CURLUPART_URL, current, 0) != CURLUE_OK) return false;
  std::string text(location);
  unsigned flags = CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME;
  // Setting a URL on a handle that already holds one resolves a relative location against it: "/y"
  // keeps the current scheme and host, while a location with its own scheme replaces them. An
  // unknown scheme still parses here and is then refused by is_secure_target.
  if (curl_url_set(target.get(), CURLUPART_URL, text.c_str(), flags) != CURLUE_OK) return false;
  return is_secure_target(target.get());
}

// The view points into `headers`, so it must not outlive them.
std::optional<std::string_view> first_header(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (equal_ignoring_case(key, name)) return value;
  return std::nullopt;
}

bool is_followed_redirect(long status, const std::vector<Header>& headers) {
  // Other statuses, such as 304, and a 301 without a location count as final answers, so on_header
  // marks the headers as done instead of waiting for a further answer.
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return false;
  return first_header(headers, "location").has_value();
}

std::optional<TransportError> invalid_header(const std::vector<Header>& headers) {
  for (const auto& [name, value] : headers) {
    if (!is_token(name)) return TransportError{TransportError::Kind::Other, "invalid HTTP header name"};
    if (!is_field_value(value)) return TransportError{TransportError::Kind::Other, "invalid HTTP header value"};
  }
  return std::nullopt;
}

bool is_field_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    // The unsigned byte matters: where char is signed, 0xC3 would be -61, and every non-ASCII
    // value would be refused as a control byte.
    return (b < 32 && b != '\t') || b == 127;
  });
}

bool is_token(std::string_view text) {
  // all_of holds for an empty range, so emptiness needs its own test.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

Status check_secure_url(std::string_view url) {
  auto parsed = new_url();
  std::string trimmed(trim_white_space(url));
  // With the scheme guessed, "example.com/x" is read as http and refused below, while
  // "localhost/x" passes. Only this parsed copy is trimmed; the caller's URL stays as it was.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, trimmed.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return fail("refused to send a request to a URL that cannot be read");
  if (is_secure_target(parsed.get())) return {};
  return fail("refused to send a request over an insecure connection: the API base URL must use https");
}

}  // namespace tw::net
