/*
 * Keeps the term list as one JSON array under a single key and joins it with course counts from
 * the local database. Writers take terms_list_lock and store only for the generation they were
 * given. Counting reads the cache first and takes the database guard afterwards, because the cache
 * read needs that guard itself.
 */
#include "db/terms.hpp"

#include <map>

#include "core/json_read.hpp"
#include "db/guard.hpp"
#include "db/kv.hpp"
#include "json/json.hpp"

namespace tw::db {

namespace {
constexpr const char* kTermsKey = "terms.list";
}

std::optional<std::string> value_as_text(const nlohmann::json& value) {
  if (value.is_number()) return value.dump();
  if (value.is_string() && !value.get_ref<const std::string&>().empty()) return value.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> term_id_text(const nlohmann::json& element) {
  if (!element.is_object()) return std::nullopt;
  auto id = element.find("id");
  if (id == element.end()) return std::nullopt;
  return value_as_text(*id);
}

Result<std::vector<nlohmann::json>> cached_terms_list() {
  auto stored = kv_get(kTermsKey);
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return std::vector<nlohmann::json>{};
  auto parsed = tw::json::parse(**stored);
  // Unreadable text counts as an empty list, not as an error, so the next change_terms_cache
  // replaces it.
  if (!parsed || !parsed->is_array()) return std::vector<nlohmann::json>{};
  return std::vector<nlohmann::json>(parsed->begin(), parsed->end());
}

std::mutex& terms_list_lock() {
  static auto* lock = new std::mutex;  // never destroyed: a command may still write while the process exits
  return *lock;
}

std::string terms_list_text(const std::vector<nlohmann::json>& terms) { return nlohmann::json(terms).dump(); }

namespace {
// The caller holds terms_list_lock.
Result<bool> store_locked(const std::vector<nlohmann::json>& terms, std::uint64_t generation) {
  return kv_set_if_scope(kTermsKey, terms_list_text(terms), generation);
}
}  // namespace

Result<bool> store_terms_cache(const std::vector<nlohmann::json>& terms, std::uint64_t generation) {
  std::lock_guard lock(terms_list_lock());
  return store_locked(terms, generation);
}

Result<bool> change_terms_cache(std::uint64_t generation, const std::function<void(std::vector<nlohmann::json>&)>& change) {
  // The mutex is not recursive: change must not call store_terms_cache or change_terms_cache, or
  // it would deadlock.
  std::lock_guard lock(terms_list_lock());
  auto terms = cached_terms_list();
  if (!terms) return fail(std::move(terms.error()));
  change(*terms);
  return store_locked(*terms, generation);
}

Result<nlohmann::json> terms_with_course_counts() {
  auto terms = cached_terms_list();
  if (!terms) return fail(std::move(terms.error()));
  bool have_courses = false;
  std::map<std::string, std::int64_t> counts;
  {
    auto guard = db_guard();
    if (!guard) return fail(std::move(guard.error()));
    // A failure here is not reported; have_courses stays false and the terms go out without
    // counts.
    if (auto total = guard->conn().prepare("SELECT COUNT(*) FROM courses"); total && total->step_row()) {
      auto n = total->i64(0);
      have_courses = n && *n > 0;
    }
    // With three courses, two under term "7" and one without a term, term 7 gets 2 and every other
    // term with an id gets 0.
    auto stmt =
        guard->conn().prepare("SELECT term_id, COUNT(*) FROM courses WHERE term_id IS NOT NULL GROUP BY term_id");
    if (!stmt) return fail(std::move(stmt.error()));
    // Unreadable rows are skipped; a failing step drops the rest.
    for (auto row = stmt->step(); row && *row; row = stmt->step()) {
      auto id = stmt->text(0);
      auto n = stmt->i64(1);
      if (id && n) counts[*id] = *n;
    }
  }
  nlohmann::json out = nlohmann::json::array();
  for (auto& term : *terms) {
    if (auto id = term_id_text(term)) {
      // A numeric id 7 becomes "7", the same form as the keys of counts. Elements without a usable
      // id pass through unchanged.
      term["id"] = *id;
      if (have_courses) {
        auto it = counts.find(*id);
        term["courses"] = it == counts.end() ? 0 : it->second;
      }
    }
    out.push_back(std::move(term));
  }
  return out;
}

}  // namespace tw::db
