#pragma once
// The request forms of the kit, for hand-written commands that send their own request: the same
// forms the rows use (see Form in row.hpp), plus the allow-list filter. Blocking: call them on the
// command's job only.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "api/kit/row.hpp"
#include "core/command.hpp"
#include "core/result.hpp"

namespace tw::api {

struct Request {
  std::string_view method = "GET";
  std::string_view path{};
  const nlohmann::json* body = nullptr;  // none: the request carries no body
  std::uint32_t timeout_s = 0;           // 0: the client's default (30 s)
  bool auth = true;                      // false: no bearer token, no refresh on 401
  std::string_view kv_key{};             // CachedKv: where the copy is kept
  // CachedArtifact: where the copy is kept (kind, set id, module id).
  std::string_view artifact_kind{}, artifact_set_id{}, artifact_module_id{};
  std::string (*artifact_module_of_reply)(const nlohmann::json& reply) = nullptr;
};

// Sends `request` in `form` (any form but Bytes) and answers the reply or the form's error text.
Result<nlohmann::json> run_form(Form form, const Request& request);
// The Bytes form: the raw body of a 2xx answer.
Result<Bytes> run_bytes_form(const Request& request);

// An object keeps only the members whose key is byte for byte one of `keys` (separated by single
// spaces), values untouched; any other value gives {}.
nlohmann::json keep_allowed_keys(const nlohmann::json& value, std::string_view keys);
// Whether `word` is byte for byte one of `words` (separated by single spaces).
bool in_word_list(std::string_view word, std::string_view words);

}  // namespace tw::api
