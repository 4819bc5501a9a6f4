/*
 * Builds the JSON body of a web import from the fields that hold something, then posts it with its
 * own time limit. The url and module id are sent as they come.
 */
#include "web_import/import_request.hpp"

#include "core/unicode.hpp"
#include "net/request.hpp"
#include "web_import/web_url.hpp"

namespace tw::web_import {
namespace {

constexpr std::uint32_t kImportTimeoutSeconds = 180;

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Steps back while the first byte cut off is a UTF-8 continuation byte, so no character is split.
// For "aé" (3 bytes) and limit 2, byte 2 is a continuation, n drops to 1 and "a" remains.
std::string cut_at_character(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t n = limit;
  while (n > 0 && is_continuation_byte(text[n])) --n;
  return text.substr(0, n);
}

}  // namespace

nlohmann::json web_import_body(const WebImportFields& fields) {
  nlohmann::json body = {{"url", fields.url}, {"moduleId", fields.module_id}};
  if (fields.language && !is_blank(*fields.language)) body["language"] = trim_white_space(*fields.language);
  if (fields.title && !is_blank(*fields.title)) body["title"] = trim_white_space(*fields.title);
  // Markup over the limit is left out whole, unlike the page text, which is shortened.
  if (fields.html && !is_blank(*fields.html) && fields.html->size() <= kMaxHtmlBytes) body["html"] = *fields.html;
  if (fields.page_text && !is_blank(*fields.page_text))
    body["pageText"] = cut_at_character(*fields.page_text, kMaxPageTextBytes);
  return body;
}

Result<nlohmann::json> post_web_import(const WebImportFields& fields) {
  auto body = web_import_body(fields);
  return net::api_request_json_timed("POST", "/documents/import/web", &body, kImportTimeoutSeconds);
}

}  // namespace tw::web_import
