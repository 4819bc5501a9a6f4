/*
 * Sends one service request in a chosen form and turns the outcome into JSON, null, raw bytes or
 * an error text. run_form picks the road: the Json form and both cached forms send through
 * json_form, and the two forms that end in null wrap another form's reply. The cached forms share
 * cached_read, which is handed one function to store a reply and one to load the copy. Bytes have
 * their own entry, run_bytes_form, because their reply type differs.
 */
#include "api/kit/forms.hpp"

#include <functional>

#include "core/json_read.hpp"
#include "db/caches.hpp"
#include "db/guard.hpp"
#include "db/kv.hpp"
#include "json/json.hpp"
#include "net/error_text.hpp"
#include "net/request.hpp"

namespace tw::api {
namespace {

// Zero becomes no value, so the client's default applies instead of a time-out of zero seconds.
std::optional<std::uint32_t> own_timeout(const Request& r) {
  return r.timeout_s ? std::optional<std::uint32_t>(r.timeout_s) : std::nullopt;
}

// The readable-error road: send, refuse a status outside 2xx with the readable service error, parse.
Result<nlohmann::json> json_form(const Request& r) {
  auto answer = net::api_send(r.method, r.path, r.body, r.auth, own_timeout(r));
  if (!answer) return fail(std::move(answer.error()));
  if (auto checked = net::check_api_response(answer->status, answer->body); !checked)
    return fail(std::move(checked.error()));
  return net::parse_body_json(answer->body);
}

Result<nlohmann::json> value_form(const Request& r) {
  return net::api_request_value(r.method, r.path, r.body, r.auth, own_timeout(r));
}

// Unlike json_form, this never parses the body, so a 2xx answer with malformed JSON still
// succeeds.
Result<nlohmann::json> send_check_form(const Request& r) {
  auto answer = net::api_send(r.method, r.path, r.body, r.auth, own_timeout(r));
  if (!answer) return fail(std::move(answer.error()));
  if (auto checked = net::check_api_response(answer->status, answer->body); !checked)
    return fail(std::move(checked.error()));
  return nlohmann::json();
}

// Only a success is replaced by null; a failure passes through with its error text.
Result<nlohmann::json> then_null(Result<nlohmann::json> reply) {
  if (!reply) return reply;
  return nlohmann::json();
}

// A success is stored as compact JSON; any failure answers the stored copy, when there is one. A reply
// that arrives after the user's scope changed is not stored: it belongs to the previous user.
Result<nlohmann::json> cached_read(const Request& r,
                                   const std::function<void(const nlohmann::json&, std::uint64_t generation)>& store,
                                   const std::function<Result<std::optional<std::string>>()>& load) {
  // Must be taken before the request. Read afterwards, it would already be the next user's
  // generation, and the previous user's reply would be stored as theirs.
  std::uint64_t generation = db::scope_generation();
  auto reply = json_form(r);
  if (reply) {
    store(*reply, generation);
    return reply;
  }
  // A failing load answers its own error in place of the request's; when there is simply no copy,
  // the request's error is answered.
  auto stored = load();
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return reply;
  return json::parse(**stored);
}

// The copy in the kv table, under the row's key.
Result<nlohmann::json> cached_kv_form(const Request& r) {
  // The result of the write is dropped on purpose: a copy that could not be stored must not cost
  // the caller a good reply.
  return cached_read(
      r, [&](const nlohmann::json& reply, std::uint64_t generation) { (void)db::kv_set_if_scope(r.kv_key, reply.dump(), generation); },
      [&] { return db::kv_get(r.kv_key); });
}

// The copy in the artifact cache: stored by kind, set id and module id, found by kind and set id.
Result<nlohmann::json> cached_artifact_form(const Request& r) {
  return cached_read(
      r,
      [&](const nlohmann::json& reply, std::uint64_t generation) {
        // A function that reads the module id from the reply wins over the id given in the
        // request.
        std::string module_id = r.artifact_module_of_reply ? r.artifact_module_of_reply(reply) : std::string(r.artifact_module_id);
        db::cache_artifact_json(r.artifact_kind, r.artifact_set_id, module_id, reply, generation);
      },
      [&]() -> Result<std::optional<std::string>> {
        auto stored = db::artifact_cache_get(r.artifact_kind, r.artifact_set_id);
        if (!stored) return fail(std::move(stored.error()));
        // Keeps "no copy" apart from a failed read, since cached_read answers a different error
        // for each.
        if (!*stored) return std::nullopt;
        return std::move((*stored)->content);
      });
}

}  // namespace

// Bytes and Stream cannot be answered as JSON here, so both end in an error and send nothing.
Result<nlohmann::json> run_form(Form form, const Request& request) {
  switch (form) {
    case Form::Value: return value_form(request);
    case Form::Json: return json_form(request);
    case Form::SendCheck: return send_check_form(request);
    case Form::ValueThenNull: return then_null(value_form(request));
    case Form::JsonThenNull: return then_null(json_form(request));
    case Form::CachedKv: return cached_kv_form(request);
    case Form::CachedArtifact: return cached_artifact_form(request);
    case Form::Bytes: return fail("the Bytes form answers bytes");
    case Form::Stream: break;
  }
  return fail("the Stream form opens an event stream of its row");
}

Result<Bytes> run_bytes_form(const Request& request) {
  // The request's time-out and `auth` are not passed on, so setting them has no effect in this
  // form.
  auto bytes = net::api_request_bytes(request.method, request.path, request.body);
  if (!bytes) return fail(std::move(bytes.error()));
  return Bytes{std::move(*bytes)};
}

// Looking for "pdf" in "text pdf" compares "text", cuts it off with its space, then matches the
// rest. Words must be parted by single spaces: a double one would make an empty `word` match.
bool in_word_list(std::string_view word, std::string_view words) {
  while (!words.empty()) {
    auto space = words.find(' ');
    if (words.substr(0, space) == word) return true;
    words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
  }
  return false;
}

// Only top-level keys are filtered; nested members of a kept value pass whole.
nlohmann::json keep_allowed_keys(const nlohmann::json& value, std::string_view keys) {
  auto out = nlohmann::json::object();
  if (!value.is_object()) return out;
  for (auto it = value.begin(); it != value.end(); ++it)
    if (in_word_list(it.key(), keys)) out[it.key()] = it.value();
  return out;
}

}  // namespace tw::api
