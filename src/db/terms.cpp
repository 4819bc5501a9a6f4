#include "db/terms.hpp"

#include <map>
#include <nlohmann/json.hpp>

#include "core/json_read.hpp"
#include "db/guard.hpp"
#include "db/kv.hpp"

namespace tw::db {

using nlohmann::json;

std::optional<std::string> value_as_text(const json& value) {
  if (value.is_number()) return value.dump();
  if (value.is_string() && !value.get_ref<const std::string&>().empty()) return value.get<std::string>();
  return std::nullopt;
}

Result<std::vector<json>> cached_terms_list() {
  auto stored = kv_get("terms.list");
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return std::vector<json>{};
  auto parsed = tw::json::parse(**stored);
  if (!parsed || !parsed->is_array()) return std::vector<json>{};
  return std::vector<json>(parsed->begin(), parsed->end());
}

Result<json> terms_with_course_counts() {
  auto terms = cached_terms_list();
  if (!terms) return fail(std::move(terms.error()));
  bool have_courses = false;
  std::map<std::string, std::int64_t> counts;
  {
    auto guard = db_guard();
    if (!guard) return fail(std::move(guard.error()));
    if (auto total = guard->conn().prepare("SELECT COUNT(*) FROM courses"); total && total->step_row()) {
      auto n = total->i64(0);
      have_courses = n && *n > 0;
    }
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
  json out = json::array();
  for (auto& term : *terms) {
    if (term.is_object() && term.contains("id")) {
      if (auto id = value_as_text(term["id"])) {
        term["id"] = *id;
        if (have_courses) {
          auto it = counts.find(*id);
          term["courses"] = it == counts.end() ? 0 : it->second;
        }
      }
    }
    out.push_back(std::move(term));
  }
  return out;
}

}  // namespace tw::db
