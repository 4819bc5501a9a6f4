/*
 * Lists and deletes terms through the service and mirrors the outcome in the local database. A
 * scope generation, taken before the request or handed in with the row's arguments, goes along
 * with the local writes and ties them to the database that was open then. The service decides the
 * result: failures of local writes are dropped, and local data is answered only when the listing
 * request fails.
 */
#include "api/courses/term_commands.hpp"

#include <algorithm>

#include "core/encoding.hpp"
#include "core/json_read.hpp"
#include "db/course_mirror.hpp"
#include "db/guard.hpp"
#include "db/terms.hpp"
#include "json/json.hpp"
#include "net/error_text.hpp"
#include "net/request.hpp"

namespace tw::api::courses {
namespace {

// A reply without a `terms` array counts as an empty list, so list_terms then stores and answers
// no terms instead of turning to the offline copy.
std::vector<nlohmann::json> terms_member(const nlohmann::json& reply) {
  if (!reply.is_object()) return {};
  auto terms = reply.find("terms");
  if (terms == reply.end() || !terms->is_array()) return {};
  return std::vector<nlohmann::json>(terms->begin(), terms->end());
}

// The local follow-up of a deletion; every step runs only when the one before it succeeded. Answers
// the ids of the courses deleted locally, none after any failure.
std::vector<std::string> remove_term_everywhere(const std::string& id, bool everything, std::uint64_t generation) {
  // No course is deleted locally when this change reports an error or answers false. A term
  // without an id text never equals `id` and stays in the list.
  auto stored = db::change_terms_cache(generation, [&](std::vector<nlohmann::json>& terms) {
    std::erase_if(terms, [&](const nlohmann::json& term) { return db::term_id_text(term) == id; });
  });
  if (!stored || !*stored) return {};
  auto removed = db::remove_term_locally(id, everything, generation);
  return removed ? std::move(*removed) : std::vector<std::string>{};
}

}  // namespace

Result<nlohmann::json> list_terms(const Args&) {
  std::uint64_t generation = db::scope_generation();
  auto reply = net::api_request_json("GET", "/terms", nullptr, true);
  if (reply) {
    auto terms = terms_member(*reply);
    (void)db::store_terms_cache(terms, generation);
    return nlohmann::json{{"terms", std::move(terms)}};
  }
  auto offline = db::terms_with_course_counts();
  if (offline && !offline->empty()) return nlohmann::json{{"terms", std::move(*offline)}};
  return reply;
}

Result<nlohmann::json> delete_term(const Args& args) {
  auto id = arg_string(args, "id");
  if (!id) return fail(std::move(id.error()));
  auto mode = arg_string(args, "mode");
  if (!mode) return fail(std::move(mode.error()));
  // Only the exact text "everything" selects the wide deletion; any other mode is sent as
  // term_only.
  bool everything = *mode == "everything";
  std::string path = "/terms/" + percent_encode(*id) + "?mode=" + (everything ? "everything" : "term_only");

  std::uint64_t generation = db::scope_generation();
  auto answer = net::api_send("DELETE", path, nullptr, true);
  if (!answer) return fail(std::move(answer.error()));
  nlohmann::json reply;
  if (answer->status == 404) {
    // Already gone on the service: the local copies still go.
    reply = {{"coursesDeleted", 0}, {"status", "deleted"}};
  } else {
    if (auto checked = net::check_api_response(answer->status, answer->body); !checked)
      return fail(std::move(checked.error()));
    auto parsed = tw::json::parse(answer->body);
    // The fallback also covers a body that parses but is no object, because the string key set
    // below needs one: on an array nlohmann throws.
    reply = parsed && parsed->is_object() ? std::move(*parsed) : nlohmann::json{{"status", "deleted"}};
  }
  reply["removedCourseIds"] = remove_term_everywhere(*id, everything, generation);
  return reply;
}

Result<nlohmann::json> upsert_cached_term(const RowArgs& args, nlohmann::json reply) {
  auto id = db::term_id_text(reply);
  if (!id) return reply;
  (void)db::change_terms_cache(args.generation, [&](std::vector<nlohmann::json>& terms) {
    // Only the first entry with this id is replaced, and the reply is copied into it because it is
    // still returned afterwards.
    auto same = std::find_if(terms.begin(), terms.end(), [&](const nlohmann::json& term) { return db::term_id_text(term) == id; });
    if (same != terms.end()) *same = reply;
    else terms.push_back(reply);
  });
  return reply;
}

}  // namespace tw::api::courses
