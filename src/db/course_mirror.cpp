/*
 * Applies course changes to the local `courses` table and the tables that hang off it. The two
 * column setters go through update_column, which picks its statement with update_sql and runs it
 * under a guard tied to the caller's generation. Removing a term runs in a transaction under the
 * same kind of guard, while upsert_local_courses takes the plain guard and inserts row after row.
 */
#include "db/course_mirror.hpp"

#include "db/guard.hpp"
#include "db/sqlite.hpp"

namespace tw::db {
namespace {

// SQL cannot bind a column name as a parameter, so each column has a literal statement. ?1 is the
// course id and ?2 the value, the order in which update_column passes them.
std::string_view update_sql(CourseColumn column) {
  switch (column) {
    case CourseColumn::Credits: return "UPDATE courses SET credits = ?2 WHERE id = ?1";
    case CourseColumn::Grade: return "UPDATE courses SET grade = ?2 WHERE id = ?1";
    case CourseColumn::Color: return "UPDATE courses SET color = ?2 WHERE id = ?1";
    case CourseColumn::ExamDate: return "UPDATE courses SET exam_date = ?2 WHERE id = ?1";
    case CourseColumn::TermId: return "UPDATE courses SET term_id = ?2 WHERE id = ?1";
    case CourseColumn::Assessments: return "UPDATE courses SET assessments = ?2 WHERE id = ?1";
    case CourseColumn::Meetings: return "UPDATE courses SET meetings = ?2 WHERE id = ?1";
  }
  return {};
}

// The generation check and the update share one hold of the lock, so the database cannot be
// swapped between them.
template <class V>
Status update_column(CourseColumn column, std::string_view course_id, const V& value, std::uint64_t generation) {
  auto guard = db_guard_if_scope(generation);
  if (!guard) return fail(std::move(guard.error()));
  return guard->conn().execute(update_sql(column), course_id, value);
}

// Collects the ids before anything is changed, so no select is still walking `courses` while its
// rows are deleted.
Result<std::vector<std::string>> term_course_ids(Connection& conn, std::string_view term_id) {
  auto stmt = conn.query("SELECT id FROM courses WHERE term_id = ?1", term_id);
  if (!stmt) return fail(std::move(stmt.error()));
  std::vector<std::string> ids;
  auto walked = stmt->for_each_row([&]() -> Status {
    if (auto id = stmt->text(0)) ids.push_back(std::move(*id));  // an id that is not text is skipped
    return {};
  });
  if (!walked) return fail(std::move(walked.error()));
  return ids;
}

// The order matters: documents and artifacts are found through `modules`, so if the modules went
// first, the subselects would match nothing and those rows would stay behind.
Status delete_course_tree(Connection& conn, const std::string& course_id) {
  static constexpr std::string_view kSteps[] = {
      "DELETE FROM documents WHERE module_id IN (SELECT id FROM modules WHERE course_id = ?1)",
      "DELETE FROM artifacts WHERE module_id IN (SELECT id FROM modules WHERE course_id = ?1)",
      "DELETE FROM modules WHERE course_id = ?1",
      "DELETE FROM courses WHERE id = ?1",
  };
  for (auto sql : kSteps)
    if (auto r = conn.execute(sql, course_id); !r) return r;
  return {};
}

}  // namespace

Status set_course_text(CourseColumn column, std::string_view course_id, const std::optional<std::string>& value,
                       std::uint64_t generation) {
  return update_column(column, course_id, value, generation);
}

Status set_course_credits(std::string_view course_id, std::optional<double> credits, std::uint64_t generation) {
  return update_column(CourseColumn::Credits, course_id, credits, generation);
}

Result<std::vector<std::string>> remove_term_locally(std::string_view term_id, bool everything,
                                                     std::uint64_t generation) {
  auto guard = db_guard_if_scope(generation);
  if (!guard) return fail(std::move(guard.error()));
  Connection& conn = guard->conn();
  // Declared after the guard, so an early return destroys the transaction first, while the lock is
  // still held.
  auto tx = Transaction::begin(conn);
  if (!tx) return fail(std::move(tx.error()));
  auto ids = term_course_ids(conn, term_id);
  if (!ids) return ids;
  if (everything) {
    for (const auto& id : *ids)
      if (auto r = delete_course_tree(conn, id); !r) return fail(std::move(r.error()));
  } else if (auto r = conn.execute("UPDATE courses SET term_id = NULL WHERE term_id = ?1", term_id); !r) {
    return fail(std::move(r.error()));
  }
  if (auto r = tx->commit(); !r) return fail(std::move(r.error()));
  if (!everything) ids->clear();
  return ids;
}

Status upsert_local_courses(const std::vector<LocalCourse>& courses) {
  auto guard = db_guard();
  if (!guard) return fail(std::move(guard.error()));
  Connection& conn = guard->conn();
  std::int64_t position = 0;
  // A largest position of 7 gives 8, and an empty table gives -1 + 1 = 0. If the lookup fails, the
  // position stays 0 and the inserts still run.
  if (auto stmt = conn.prepare("SELECT COALESCE(MAX(position), -1) + 1 FROM courses"); stmt && stmt->step_row())
    if (auto next = stmt->i64(0)) position = *next;
  // No transaction: each insert commits alone. INSERT OR REPLACE rewrites a stored course whole, so its
  // other columns reset and it moves to the end; the next snapshot restores the service's columns.
  for (const auto& c : courses) {
    auto r = conn.execute(
        "INSERT OR REPLACE INTO courses (id, code, title, term, year, position)\nVALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        c.id, c.code, c.title, c.term, c.year, position);
    if (!r) return r;
    ++position;
  }
  return {};
}

}  // namespace tw::db
