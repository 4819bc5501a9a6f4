/*
 * Builds the JSON for the course list and for the modules of one course, straight from the local
 * tables. query_courses turns each row into an object through course_object. query_course_modules
 * first loads the modules, then one map per figure keyed by module id, and joins them in memory,
 * so the number of queries does not grow with the number of modules. Both hold the guard for the
 * whole call, and the first unreadable row fails the whole answer instead of leaving a gap.
 */
#include "db/course_queries.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/guard.hpp"
#include "db/row_json.hpp"

namespace tw::db {
namespace {

using ValueMap = std::unordered_map<std::string, std::int64_t>;

// The column numbers here are positions in the SELECT of query_courses: read takes columns 0 to 6
// in order, and the tables below name the rest by index. Adding or moving a column there means
// renumbering here.
Result<nlohmann::json> course_object(const Statement& s) {
  std::string id, title;
  std::optional<std::string> code, description, term;
  std::optional<double> credits;
  std::optional<std::int64_t> year;
  if (auto r = s.read(id, code, title, description, credits, term, year); !r) return fail(std::move(r.error()));
  nlohmann::json course = nlohmann::json::object();
  course["id"] = std::move(id);
  course["title"] = std::move(title);
  // JSON has no number for NaN or infinity, so such a credit value is answered as null, like a
  // missing one.
  course["credits"] = credits && std::isfinite(*credits) ? nlohmann::json(*credits) : nlohmann::json(nullptr);
  course["year"] = year ? nlohmann::json(*year) : nlohmann::json(nullptr);
  constexpr std::pair<int, const char*> kTexts[] = {{1, "code"}, {3, "description"}, {5, "term"}, {9, "grade"},
                                                   {11, "termId"}, {12, "examDate"}, {13, "color"}};
  for (auto [column, key] : kTexts) {
    auto v = cell_json(s, column, Cell::OptText);
    if (!v) return fail(std::move(v.error()));
    course[key] = std::move(*v);
  }
  // These columns hold JSON as text. An empty array is handed to json_or as the fallback value.
  constexpr std::pair<int, const char*> kJsonTexts[] = {{7, "meetings"}, {8, "assessments"}, {10, "instructors"}};
  for (auto [column, key] : kJsonTexts) {
    auto v = s.opt_text(column);
    if (!v) return fail(std::move(v.error()));
    course[key] = json_or(*v, nlohmann::json::array());
  }
  return course;
}

// Follows directly after a module id column in each query that uses it. It owns ?1, the course id,
// which is the one parameter those queries bind.
constexpr std::string_view kModuleFilter = "IN (SELECT id FROM modules WHERE course_id = ?1)";

// One figure per module: the first column is the module id, the second an integer.
Result<ValueMap> module_value_map(Connection& conn, const std::string& course_id, const std::string& sql) {
  auto stmt = conn.query(sql, course_id);
  if (!stmt) return fail(std::move(stmt.error()));
  ValueMap out;
  auto r = stmt->for_each_row([&]() -> Status {
    std::string id;
    std::int64_t value = 0;
    if (auto read = stmt->read(id, value); !read) return read;
    out[std::move(id)] = value;
    return {};
  });
  if (!r) return fail(std::move(r.error()));
  return out;
}

struct ModuleRow {
  std::string id, title;
  std::int64_t position;
};

// The order of these rows becomes the order of the answer, since the figure maps are unordered and
// are only looked up.
Result<std::vector<ModuleRow>> module_rows(Connection& conn, const std::string& course_id) {
  auto stmt = conn.query("SELECT id, title, position FROM modules WHERE course_id = ?1 ORDER BY position", course_id);
  if (!stmt) return fail(std::move(stmt.error()));
  std::vector<ModuleRow> out;
  auto r = stmt->for_each_row([&]() -> Status {
    ModuleRow m;
    if (auto read = stmt->read(m.id, m.title, m.position); !read) return read;
    out.push_back(std::move(m));
    return {};
  });
  if (!r) return fail(std::move(r.error()));
  return out;
}

// Groups the kinds by module. The query has no ORDER BY, so the order of kinds within a module is
// not fixed.
Result<std::unordered_map<std::string, std::vector<std::string>>> artifact_kinds(Connection& conn,
                                                                                const std::string& course_id) {
  auto stmt = conn.query(std::string("SELECT module_id, kind FROM artifacts\n  WHERE module_id ") +
                             std::string(kModuleFilter),
                         course_id);
  if (!stmt) return fail(std::move(stmt.error()));
  std::unordered_map<std::string, std::vector<std::string>> out;
  auto r = stmt->for_each_row([&]() -> Status {
    std::string id, kind;
    if (auto read = stmt->read(id, kind); !read) return read;
    out[std::move(id)].push_back(std::move(kind));
    return {};
  });
  if (!r) return fail(std::move(r.error()));
  return out;
}

// The head ends in a module id column and the tail holds the grouping, so kModuleFilter fits
// between them: "… AND module_id" + "IN (SELECT …)" + "GROUP BY module_id". The quiz figures all
// exclude the same set ids. If only one of them dropped that condition, a set could count in the
// weighted score but not in the item total, and the quiz share could pass 35.
struct FigureQuery {
  std::string_view head, tail;
};

// The five figures, in the order they are read: card total, quiz items, mastered cards, weighted quiz
// score, best quiz score.
constexpr FigureQuery kFigures[] = {
    {"SELECT module_id, SUM(item_count) FROM set_meta WHERE kind='flashcards' AND module_id", "GROUP BY module_id"},
    {"SELECT module_id, SUM(item_count) FROM set_meta WHERE kind='quiz' AND set_id NOT LIKE 'qz_as_%' AND module_id",
     "GROUP BY module_id"},
    {"SELECT sm.module_id, COUNT(*) FROM card_progress cp JOIN set_meta sm ON sm.set_id = cp.set_id WHERE "
     "cp.mastered = 1 AND sm.module_id",
     "GROUP BY sm.module_id"},
    {"SELECT sm.module_id, SUM(qs.best_pct * sm.item_count) FROM quiz_scores qs JOIN set_meta sm ON sm.set_id = "
     "qs.set_id WHERE sm.kind='quiz' AND sm.set_id NOT LIKE 'qz_as_%' AND sm.module_id",
     "GROUP BY sm.module_id"},
    {"SELECT sm.module_id, CAST(MAX(qs.best_pct) AS INTEGER) FROM quiz_scores qs JOIN set_meta sm ON sm.set_id = "
     "qs.set_id WHERE sm.kind='quiz' AND sm.set_id NOT LIKE 'qz_as_%' AND sm.module_id",
     "GROUP BY sm.module_id"},
};

// A module without matching rows forms no group and so is absent from the map; that counts as 0.
std::int64_t figure(const ValueMap& map, const std::string& id) {
  auto it = map.find(id);
  return it == map.end() ? 0 : it->second;
}

}  // namespace

// With materials, 40 cards of which 10 are mastered, and 20 quiz items with a weighted score of
// 1600, this gives 10 + 10 + 0 + 10/40 × 35 + 1600/100/20 × 35 = 56.75, which then goes to
// round_percent. Mastered cards are capped at the card total because the two come from different
// tables and can disagree. The checks for more than 0 prevent a division by zero.
std::int64_t module_progress_pct(bool has_materials, std::int64_t cards, std::int64_t mastered,
                                 std::int64_t quiz_items, std::int64_t weighted_score) {
  double p = has_materials ? 10 : 0;
  if (cards >= 30) p += 10;
  if (quiz_items >= 30) p += 10;
  if (cards > 0) p += static_cast<double>(std::min(mastered, cards)) / static_cast<double>(cards) * 35;
  if (quiz_items > 0) p += static_cast<double>(weighted_score) / 100 / static_cast<double>(quiz_items) * 35;
  return round_percent(p);
}

Result<nlohmann::json> query_courses() {
  auto guard = db_guard();
  if (!guard) return fail(std::move(guard.error()));
  auto stmt = guard->conn().prepare(
      "SELECT id, code, title, description, credits, term, year, meetings, assessments, grade, instructors, term_id, "
      "exam_date, color FROM courses ORDER BY position, title");
  if (!stmt) return fail(std::move(stmt.error()));
  nlohmann::json out = nlohmann::json::array();
  auto r = stmt->for_each_row([&]() -> Status {
    auto course = course_object(*stmt);
    if (!course) return fail(std::move(course.error()));
    out.push_back(std::move(*course));
    return {};
  });
  if (!r) return fail(std::move(r.error()));
  return out;
}

Result<nlohmann::json> query_course_modules(std::string course_id) {
  auto guard = db_guard();
  if (!guard) return fail(std::move(guard.error()));
  Connection& conn = guard->conn();
  auto modules = module_rows(conn, course_id);
  if (!modules) return fail(std::move(modules.error()));
  // Documents that share a material_id count once, and one without it counts by its own id: two
  // rows of material m1 plus one row without a material make 2. Rows with a replaces_id are not
  // counted.
  auto materials = module_value_map(
      conn, course_id,
      std::string("SELECT module_id, COUNT(DISTINCT COALESCE(material_id, id))\n  FROM documents WHERE module_id ") +
          std::string(kModuleFilter) + " AND replaces_id IS NULL\n  GROUP BY module_id");
  if (!materials) return fail(std::move(materials.error()));
  auto kinds = artifact_kinds(conn, course_id);
  if (!kinds) return fail(std::move(kinds.error()));
  std::vector<ValueMap> figures;
  for (const auto& q : kFigures) {
    auto map = module_value_map(conn, course_id,
                                std::string(q.head) + " " + std::string(kModuleFilter) + " " + std::string(q.tail));
    if (!map) return fail(std::move(map.error()));
    figures.push_back(std::move(*map));
  }
  // The names bind by position to kFigures, so reordering that table without this line would swap
  // figures silently. They refer to the elements of the vector, which must not grow after this
  // point.
  const auto& [cards, quiz_items, mastered, weighted, best] =
      std::tie(figures[0], figures[1], figures[2], figures[3], figures[4]);

  nlohmann::json out = nlohmann::json::array();
  for (auto& m : *modules) {
    nlohmann::json summary = nlohmann::json::object();
    std::int64_t material_count = figure(*materials, m.id);
    summary["materials"] = material_count;
    auto k = kinds->find(m.id);
    summary["artifacts"] = k == kinds->end() ? nlohmann::json::array() : nlohmann::json(k->second);
    summary["pct"] = module_progress_pct(material_count > 0, figure(cards, m.id), figure(mastered, m.id),
                                         figure(quiz_items, m.id), figure(weighted, m.id));
    auto b = best.find(m.id);
    // Null means no quiz score is stored, which keeps it apart from a best score of 0. A best
    // score of exactly 80 passes.
    summary["quizBest"] = b == best.end() ? nlohmann::json(nullptr) : nlohmann::json(b->second);
    summary["passed"] = b != best.end() && b->second >= 80;
    // The id is moved out only now, because the lookups above still need it.
    summary["id"] = std::move(m.id);
    summary["title"] = std::move(m.title);
    summary["position"] = m.position;
    out.push_back(std::move(summary));
  }
  return out;
}

}  // namespace tw::db
