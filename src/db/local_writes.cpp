/*
 * Writes quiz scores and module rows into the local database. A score is one upsert through
 * guarded_execute, while a module list takes the guard itself and puts its rows in a single
 * transaction. Two small helpers absorb loosely typed JSON, so a malformed field affects only its
 * own element.
 */
#include "db/local_writes.hpp"

#include <limits>

#include "db/guard.hpp"
#include "db/terms.hpp"
#include "json/json.hpp"

namespace tw::db {
namespace {

// The unsigned test comes first because is_number_integer also accepts unsigned values. 2^63
// doesn't fit and gives 0, as do 2.5 and "3".
std::int64_t module_position(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u)
                                                                                      : 0;
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return 0;
}

// The result refers into `element` or to a static null, so `element` must outlive it.
const nlohmann::json& member(const nlohmann::json& element, const char* key) {
  static const nlohmann::json missing;
  if (!element.is_object()) return missing;
  auto it = element.find(key);
  return it == element.end() ? missing : *it;
}

}  // namespace

Status record_quiz_score(const std::string& module_id, const std::string& set_id, std::int64_t pct) {
  // With 80 stored, a new 60 keeps 80 but still renews taken_at and sets pending.
  return guarded_execute(
      "INSERT INTO quiz_scores (set_id, module_id, best_pct, taken_at, pending) VALUES (?1, ?2, ?3, datetime('now'), "
      "1) ON CONFLICT(set_id) DO UPDATE SET best_pct = MAX(best_pct, excluded.best_pct), taken_at = "
      "excluded.taken_at, pending = 1",
      set_id, module_id, pct);
}

Status upsert_modules(const nlohmann::json& modules) {
  if (!modules.is_array() || modules.empty()) return {};
  auto guard = db_guard();
  if (!guard) return fail(std::move(guard.error()));
  auto tx = Transaction::begin(guard->conn());
  if (!tx) return fail(std::move(tx.error()));
  for (const auto& element : modules) {
    const nlohmann::json& id = member(element, "id");
    if (!id.is_string() || id.get_ref<const std::string&>().empty()) continue;
    auto course_id = value_as_text(member(element, "courseId"));
    if (!course_id) continue;
    const nlohmann::json& title = member(element, "title");
    // REPLACE swaps the whole row, so a column not listed, such as created_at, returns to its
    // default.
    auto r = guard->conn().execute("INSERT OR REPLACE INTO modules (id, course_id, title, position) VALUES (?1, ?2, "
                                   "?3, ?4)",
                                   id.get_ref<const std::string&>(), *course_id,
                                   title.is_string() ? title.get<std::string>() : std::string(),
                                   module_position(member(element, "position")));
    if (!r) return r;  // the transaction rolls back
  }
  return tx->commit();
}

}  // namespace tw::db
