/*
 * Checks media type strings and builds multipart/form-data bodies in one string. The checker is a
 * small parser: its helpers read the front of a string_view and shorten the caller's view by what
 * they accept, so a call starts where the previous one stopped. The builder escapes names and file
 * names but writes content types and contents as given, so a caller has to check a content type
 * before passing it in.
 */
#include "api/documents/multipart.hpp"

#include <openssl/rand.h>

#include <array>

#include "core/encoding.hpp"
#include "net/http_client.hpp"

namespace tw::documents {
namespace {

std::string quoted_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '"') out += "%22";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out += c;
  }
  return out;
}

// A token at the front of `text`, removed from it; empty when there is none.
std::string_view take_token(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && net::is_token(text.substr(n, 1))) ++n;
  auto token = text.substr(0, n);
  text.remove_prefix(n);
  return token;
}

void skip_blanks(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// A quoted string at the front of `text` (qdtext or quoted pairs of visible bytes), removed from it.
bool take_quoted_string(std::string_view& text) {
  if (text.empty() || text.front() != '"') return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      text.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\') {
      // A backslash takes the next byte with it, so an escaped quote does not end the string. A
      // backslash in last place has nothing to escape and fails.
      if (++i == text.size()) return false;
      c = static_cast<unsigned char>(text[i]);
      if (c != '\t' && (c < 0x20 || c == 0x7f)) return false;
    } else if (c != '\t' && (c < 0x20 || c == 0x7f)) {
      return false;
    }
  }
  return false;
}

}  // namespace

bool is_media_type(std::string_view text) {
  if (take_token(text).empty() || text.empty() || text.front() != '/') return false;
  text.remove_prefix(1);
  if (take_token(text).empty()) return false;
  for (;;) {
    skip_blanks(text);
    if (text.empty()) return true;
    if (text.front() != ';') return false;
    text.remove_prefix(1);
    skip_blanks(text);
    if (text.empty() || text.front() == ';') continue;  // a parameter may be left out
    if (take_token(text).empty() || text.empty() || text.front() != '=') return false;
    text.remove_prefix(1);
    // A failed take_quoted_string leaves the view untouched, so a broken quoted string still
    // starts with its quote, which is no token byte, and is refused here as well.
    if (!take_quoted_string(text) && take_token(text).empty()) return false;
  }
}

Result<MultipartBody> build_multipart(const std::vector<FormPart>& parts) {
  std::array<unsigned char, 16> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return fail("no secure random bytes");
  // Sixteen random bytes give 32 hex digits, 40 characters with the prefix. The contents are not
  // searched for the boundary; its randomness is what keeps it from turning up inside them.
  const std::string boundary = "tw-form-" + hex_lower(random);
  MultipartBody out{"multipart/form-data; boundary=" + boundary, {}};
  for (const auto& part : parts) {
    out.bytes += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + quoted_name(part.name) + "\"";
    if (part.filename) out.bytes += "; filename=\"" + quoted_name(*part.filename) + "\"";
    out.bytes += "\r\n";
    if (part.content_type) out.bytes += "Content-Type: " + *part.content_type + "\r\n";
    out.bytes += "\r\n";
    out.bytes += part.content;
    out.bytes += "\r\n";
  }
  out.bytes += "--" + boundary + "--\r\n";
  return out;
}

}  // namespace tw::documents
