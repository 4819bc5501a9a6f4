#include "api/downloads/document_content.hpp"

#include "core/encoding.hpp"
#include "core/unicode.hpp"
#include "db/caches.hpp"
#include "db/guard.hpp"
#include "net/error_text.hpp"
#include "net/request.hpp"

namespace tw::downloads {

Result<std::string> document_content(std::string_view doc_id) {
  std::uint64_t generation = db::scope_generation();
  auto stored = db::doc_cache_content(doc_id);
  if (!stored) return fail(std::move(stored.error()));
  if (*stored && !trim_white_space(**stored).empty()) return std::move(**stored);
  auto answer = net::api_send("GET", "/documents/" + percent_encode(doc_id) + "/content", nullptr, true);
  if (!answer) return fail(std::move(answer.error()));
  auto body = net::check_api_response(answer->status, answer->body);
  if (!body) return fail(std::move(body.error()));
  // A failed store only means the next call asks again; a reply for the previous user is not stored.
  if (!trim_white_space(*body).empty()) (void)db::doc_cache_set_content_if_scope(doc_id, *body, generation);
  return std::move(*body);
}

}  // namespace tw::downloads
