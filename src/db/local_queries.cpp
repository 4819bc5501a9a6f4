/*
 * Answers read-only questions about courses, modules, documents and quiz scores with SQL on the
 * local database and shapes the rows into JSON. Plain listings pair a SELECT with a `ColumnKey`
 * table and go through `guarded_objects`; figures per course go through `fold_rows`, which builds
 * one object keyed by course id. `module_summary` instead takes the guard once and passes the open
 * `Connection` to its helpers, so its figures come from one hold and no helper may take the guard
 * itself.
 */
#include "db/local_queries.hpp"

#include "db/course_queries.hpp"
#include "db/row_json.hpp"

namespace tw::db {
namespace {

// Runs a statement whose rows are (course id, figures…) and folds them into one object.
template <class Fold>
Result<nlohmann::json> fold_rows(std::string_view sql, Fold fold) {
  // Declared before the statement, so the statement is destroyed first, with the lock still held.
  // `fold` runs under that lock too and must not call anything that takes the guard.
  auto guard = db_guard();
  if (!guard) return fail(std::move(guard.error()));
  auto stmt = guard->conn().prepare(sql);
  if (!stmt) return fail(std::move(stmt.error()));
  nlohmann::json out = nlohmann::json::object();
  if (auto r = stmt->for_each_row([&] { return fold(*stmt, out); }); !r) return fail(std::move(r.error()));
  return out;
}

// "qz_as_<type>_…": the type is what follows the prefix, up to the next underscore.
std::string assessment_type(const std::string& set_id) {
  if (set_id.compare(0, 6, "qz_as_") != 0) return "quiz";
  // `qz_as_midterm_3` leaves `midterm_3` and gives `midterm`. Without a further underscore `find`
  // returns npos and `substr` keeps the whole rest, so `qz_as_final` gives `final`.
  std::string rest = set_id.substr(6);
  return rest.substr(0, rest.find('_'));
}

constexpr std::string_view kLoosePrefix = "file-";

// The bare prefix does not count: `file-42` is loose, `file-` is not, so cutting the prefix off a
// loose id leaves at least one character.
bool is_loose_document_id(const std::string& id) {
  return id.size() > kLoosePrefix.size() && id.starts_with(kLoosePrefix);
}

// The keys stand in the order of the SELECT list in `module_documents`; a column added or moved in
// one must be added or moved in the other.
constexpr ColumnKey kDocumentColumns[] = {
    {"id", Cell::Text},           {"materialId", Cell::OptText},   {"materialTitle", Cell::OptText},
    {"materialKind", Cell::OptText}, {"filename", Cell::OptText},  {"mime", Cell::OptText},
    {"sourceUrl", Cell::OptText},  {"status", Cell::OptText},      {"createdAt", Cell::OptText},
    {"refineStatus", Cell::OptText}, {"updatedAt", Cell::OptText}, {"errorReason", Cell::OptText},
    {"sizeBytes", Cell::OptInt},   {"pageCount", Cell::OptInt},
};

constexpr ColumnKey kReplacementColumns[] = {
    {"id", Cell::Text},          {"replacesId", Cell::Text},  {"filename", Cell::OptText},
    {"materialTitle", Cell::OptText}, {"status", Cell::OptText}, {"errorReason", Cell::OptText},
    {"updatedAt", Cell::OptText}, {"createdAt", Cell::OptText},
};

constexpr ColumnKey kNoteColumns[] = {{"materialId", Cell::Text}, {"mode", Cell::Text}};

// A figure of the summary whose failure counts as `fallback`.
std::optional<std::int64_t> single_number(Connection& conn, std::string_view sql, const std::string& id) {
  // A failed query, a missing row and a NULL all come out as none, so the caller cannot tell them
  // apart and picks its own fallback.
  auto stmt = conn.query(sql, id);
  if (!stmt || !stmt->step_row()) return std::nullopt;
  auto v = stmt->opt_i64(0);
  return v ? *v : std::nullopt;
}

struct SummaryHead {
  std::string id, course_id, title;
  std::int64_t position = 0;
  nlohmann::json course_title = nullptr, course_code = nullptr;
};

// The head of a module, or of a loose document; none when it does not exist.
Result<std::optional<SummaryHead>> summary_head(Connection& conn, const std::string& id, bool loose) {
  // A loose id is looked up without its prefix, and only among documents with no module; an empty
  // or NULL material title gives way to the filename. For a module, the LEFT JOIN keeps the row
  // even when its course is not in `courses`.
  auto stmt = loose ? conn.query("SELECT COALESCE(NULLIF(material_title, ''), filename, '') FROM documents WHERE id "
                                 "= ?1 AND module_id IS NULL",
                                 id.substr(kLoosePrefix.size()))
                    : conn.query("SELECT m.id, m.course_id, m.title, m.position, c.title, c.code FROM modules m LEFT "
                                 "JOIN courses c ON c.id = m.course_id WHERE m.id = ?1",
                                 id);
  if (!stmt) return fail(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::nullopt;
  SummaryHead head;
  if (loose) {
    auto title = stmt->text(0);
    if (!title) return fail(std::move(title.error()));
    head.id = id;
    head.title = std::move(*title);
    return head;
  }
  std::optional<std::string> course_title, course_code;
  if (auto r = stmt->read(head.id, head.course_id, head.title, head.position, course_title, course_code); !r)
    return fail(std::move(r.error()));
  if (course_title) head.course_title = std::move(*course_title);
  if (course_code) head.course_code = std::move(*course_code);
  return head;
}

Result<nlohmann::json> module_artifact_kinds(Connection& conn, const std::string& id) {
  auto stmt = conn.query("SELECT kind FROM artifacts WHERE module_id = ?1", id);
  if (!stmt) return fail(std::move(stmt.error()));
  nlohmann::json out = nlohmann::json::array();
  auto r = stmt->for_each_row([&]() -> Status {
    std::string kind;
    if (auto read = stmt->read(kind); !read) return read;
    out.push_back(std::move(kind));
    return {};
  });
  if (!r) return fail(std::move(r.error()));
  return out;
}

// Builds one entry per kind: two quiz sets of 10 and 5 items give 15 items and 2 sets under
// `quiz`. A kind with no set is absent rather than zero.
Result<nlohmann::json> set_counts(Connection& conn, const std::string& id) {
  auto stmt = conn.query("SELECT kind, COUNT(*), COALESCE(SUM(item_count), 0) FROM set_meta WHERE module_id = ?1 GROUP "
                         "BY kind",
                         id);
  if (!stmt) return fail(std::move(stmt.error()));
  nlohmann::json out = nlohmann::json::object();
  auto r = stmt->for_each_row([&]() -> Status {
    std::string kind;
    std::int64_t sets = 0, items = 0;
    if (auto read = stmt->read(kind, sets, items); !read) return read;
    out[kind] = nlohmann::json{{"items", items}, {"sets", sets}};
    return {};
  });
  if (!r) return fail(std::move(r.error()));
  return out;
}

}  // namespace

// The join yields one row per quiz score, so both counts are DISTINCT: a module with scores 90 and
// 85 counts once. CASE gives NULL below 80 or without a score, and COUNT skips NULL. With three
// modules, one of them at 80 or more, `round_percent` gets 33.3.
Result<nlohmann::json> course_progress() {
  return fold_rows(
      "SELECT m.course_id, COUNT(DISTINCT m.id) AS total, COUNT(DISTINCT CASE WHEN qs.best_pct >= 80 THEN m.id END) "
      "AS completed FROM modules m LEFT JOIN quiz_scores qs ON qs.module_id = m.id WHERE m.title <> 'Course "
      "Syllabus' GROUP BY m.course_id",
      [](const Statement& s, nlohmann::json& out) -> Status {
        std::string course;
        std::int64_t total = 0, completed = 0;
        if (auto r = s.read(course, total, completed); !r) return r;
        std::int64_t pct =
            total < 1 ? 0 : round_percent(static_cast<double>(completed) / static_cast<double>(total) * 100);
        out[course] = nlohmann::json{{"completed", completed}, {"pct", pct}, {"total", total}};
        return {};
      });
}

// A course with no counted module has no row in the grouping, so its key is absent instead of 0.
Result<nlohmann::json> module_counts() {
  return fold_rows("SELECT course_id, COUNT(*) FROM modules WHERE title <> 'Course Syllabus' GROUP BY course_id",
                   [](const Statement& s, nlohmann::json& out) -> Status {
                     std::string course;
                     std::int64_t count = 0;
                     if (auto r = s.read(course, count); !r) return r;
                     out[course] = count;
                     return {};
                   });
}

// An unscored set reads as -1, which lets the column be a plain `Cell::Int`; the loop turns that
// into null, while a real score of 0 stays 0. `type` comes from the set id, not from a column.
Result<nlohmann::json> course_assessments(const std::string& course_id) {
  constexpr ColumnKey kColumns[] = {{"setId", Cell::Text},
                                    {"moduleId", Cell::Text},
                                    {"name", Cell::Text},
                                    {"questionCount", Cell::Int},
                                    {"bestScorePct", Cell::Int}};
  auto rows = guarded_objects(
      "SELECT sm.set_id, sm.module_id, COALESCE(sm.name,''), sm.item_count, COALESCE(qs.best_pct, -1) FROM set_meta "
      "sm JOIN modules m ON m.id = sm.module_id LEFT JOIN quiz_scores qs ON qs.set_id = sm.set_id WHERE "
      "sm.kind='quiz' AND sm.set_id LIKE 'qz_as_%' AND m.course_id = ?1 ORDER BY sm.set_id DESC",
      kColumns, course_id);
  if (!rows) return rows;
  for (auto& row : *rows) {
    if (row["bestScorePct"].get<std::int64_t>() < 0) row["bestScorePct"] = nullptr;
    row["type"] = assessment_type(row["setId"].get<std::string>());
  }
  return rows;
}

Result<nlohmann::json> module_documents(const std::string& module_id) {
  bool loose = is_loose_document_id(module_id);
  // Only this fixed text is joined into the SQL; the id itself is bound as ?1.
  std::string filter = loose ? "id = ?1 AND module_id IS NULL" : "module_id = ?1";
  std::string sql =
      "SELECT id, material_id, material_title, material_kind, filename, mime, source_url, status, created_at, "
      "refine_status, updated_at, error_reason, size_bytes, page_count FROM documents WHERE " +
      filter + " AND replaces_id IS NULL ORDER BY material_pos, created_at";
  return guarded_objects(sql, kDocumentColumns, loose ? module_id.substr(kLoosePrefix.size()) : module_id);
}

Result<nlohmann::json> module_replacements(const std::string& module_id) {
  return guarded_objects(
      "SELECT id, replaces_id, filename, material_title, status, error_reason, updated_at, created_at FROM documents "
      "WHERE module_id = ?1 AND replaces_id IS NOT NULL ORDER BY created_at",
      kReplacementColumns, module_id);
}

Result<nlohmann::json> material_notes() { return guarded_objects("SELECT material_id, mode FROM material_notes", kNoteColumns); }

// A failure in the head, the artifact kinds or the set counts fails the whole call, while a single
// figure that fails falls back to 0 or null.
Result<nlohmann::json> module_summary(const std::string& id) {
  auto guard = db_guard();
  if (!guard) return fail(std::move(guard.error()));
  Connection& conn = guard->conn();
  bool loose = is_loose_document_id(id);
  auto head = summary_head(conn, id, loose);
  if (!head) return fail(std::move(head.error()));
  if (!*head) return nlohmann::json(nullptr);

  // Documents sharing a material count once, and one without a material counts by its own id: two
  // files of one material plus one file without any give 2.
  std::int64_t materials =
      loose ? 1
            : single_number(conn,
                            "SELECT COUNT(DISTINCT COALESCE(material_id, id)) FROM documents WHERE module_id = ?1 AND "
                            "replaces_id IS NULL",
                            id)
                  .value_or(0);
  auto artifacts = module_artifact_kinds(conn, id);
  if (!artifacts) return artifacts;
  // MAX over no rows still returns one row, holding NULL, so a module without scores gets none
  // here and null in `quizBest`.
  auto best = single_number(conn, "SELECT MAX(best_pct) FROM quiz_scores WHERE module_id = ?1", id);
  auto counts = set_counts(conn, id);
  if (!counts) return counts;
  std::int64_t cards =
      single_number(conn, "SELECT COALESCE(SUM(item_count),0) FROM set_meta WHERE kind='flashcards' AND module_id = ?1",
                    id)
          .value_or(0);
  // Capped at the card total, since progress rows are counted apart from `item_count`: 12 mastered
  // rows against 10 cards give 10.
  std::int64_t mastered = std::min(single_number(conn,
                                                 "SELECT COUNT(*) FROM card_progress cp JOIN set_meta sm ON sm.set_id "
                                                 "= cp.set_id WHERE cp.mastered = 1 AND sm.module_id = ?1",
                                                 id)
                                       .value_or(0),
                                   cards);
  // Checked first because `operator[]` would otherwise add a `flashcards` entry holding nothing
  // but `mastered`.
  if (counts->contains("flashcards")) (*counts)["flashcards"]["mastered"] = mastered;
  std::int64_t quiz_items = single_number(conn,
                                          "SELECT COALESCE(SUM(item_count),0) FROM set_meta WHERE kind='quiz' AND "
                                          "set_id NOT LIKE 'qz_as_%' AND module_id = ?1",
                                          id)
                                .value_or(0);
  // Best score times item count: 80 on 10 items and 50 on 20 give 1800, against 30 in
  // `quiz_items`. A set without a score adds its items there and nothing here, so both queries
  // must keep the same filter on sets.
  std::int64_t weighted =
      single_number(conn,
                    "SELECT COALESCE(SUM(qs.best_pct * sm.item_count),0) FROM quiz_scores qs JOIN set_meta sm ON "
                    "sm.set_id = qs.set_id WHERE sm.kind='quiz' AND sm.set_id NOT LIKE 'qz_as_%' AND sm.module_id = ?1",
                    id)
          .value_or(0);

  nlohmann::json out = nlohmann::json::object();
  out["artifacts"] = std::move(*artifacts);
  out["counts"] = std::move(*counts);
  out["courseCode"] = std::move((*head)->course_code);
  out["courseId"] = std::move((*head)->course_id);
  out["courseTitle"] = std::move((*head)->course_title);
  out["id"] = std::move((*head)->id);
  out["materials"] = materials;
  out["pct"] = module_progress_pct(materials > 0, cards, mastered, quiz_items, weighted);
  out["position"] = (*head)->position;
  out["quizBest"] = best ? nlohmann::json(*best) : nlohmann::json(nullptr);
  out["title"] = std::move((*head)->title);
  return out;
}

}  // namespace tw::db
