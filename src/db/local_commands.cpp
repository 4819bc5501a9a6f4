/*
 * Turns named commands into calls on the local mirror and wraps each outcome as JSON. Each handler
 * pulls the arguments it needs out of `Args`, returns the first error it meets, and otherwise
 * passes on the query's result, null for a write, or a boolean for the sync. The handlers meet in
 * one constant table, which `db_commands` hands out. None of them holds the connection guard, so
 * the functions they call are free to take it.
 */
#include "db/local_commands.hpp"

#include "db/course_queries.hpp"
#include "db/library_sync.hpp"
#include "db/local_queries.hpp"
#include "db/local_writes.hpp"
#include "db/quiz_push.hpp"
#include "db/terms.hpp"
#include "json/json.hpp"

namespace tw::db {
namespace {

// Adapts a body that takes one string argument.
template <Result<nlohmann::json> (*Body)(const std::string&)>
Result<nlohmann::json> with_string_arg(const Args& args, std::string_view key) {
  auto value = arg_string(args, key);
  if (!value) return fail(std::move(value.error()));
  return Body(*value);
}

// A `Status` carries no value, so a successful write answers JSON null; an error is moved on
// unchanged.
Result<nlohmann::json> null_on_success(Status s) {
  if (!s) return fail(std::move(s.error()));
  return nlohmann::json(nullptr);
}

// Answers true when the run applied a snapshot or a delta, false when it got neither; a call made
// during another run waits for that run to end.
Result<nlohmann::json> cmd_sync_library(const Args&) {
  auto applied = run_library_sync();
  if (!applied) return fail(std::move(applied.error()));
  return nlohmann::json(*applied);
}

// All three arguments are read before anything is written, so a missing one records nothing. The
// push starts only once the score is recorded, and the null reply tells of the local write alone,
// whatever becomes of the push.
Result<nlohmann::json> cmd_record_quiz_score(const Args& a) {
  auto module_id = arg_string(a, "moduleId");
  if (!module_id) return fail(std::move(module_id.error()));
  auto set_id = arg_string(a, "setId");
  if (!set_id) return fail(std::move(set_id.error()));
  auto pct = arg_i64(a, "pct");
  if (!pct) return fail(std::move(pct.error()));
  if (auto r = record_quiz_score(*module_id, *set_id, *pct); !r) return fail(std::move(r.error()));
  start_quiz_score_push();
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> cmd_course_progress(const Args&) { return course_progress(); }
Result<nlohmann::json> cmd_module_counts(const Args&) { return module_counts(); }
Result<nlohmann::json> cmd_course_assessments(const Args& a) { return with_string_arg<course_assessments>(a, "courseId"); }
Result<nlohmann::json> cmd_courses(const Args&) { return query_courses(); }
Result<nlohmann::json> cmd_course_modules(const Args& a) {
  auto course_id = arg_string(a, "courseId");
  if (!course_id) return fail(std::move(course_id.error()));
  return query_course_modules(std::move(*course_id));
}
Result<nlohmann::json> cmd_terms(const Args&) { return terms_with_course_counts(); }
Result<nlohmann::json> cmd_module_documents(const Args& a) { return with_string_arg<module_documents>(a, "moduleId"); }
Result<nlohmann::json> cmd_module_replacements(const Args& a) { return with_string_arg<module_replacements>(a, "moduleId"); }
Result<nlohmann::json> cmd_material_notes(const Args&) { return material_notes(); }
Result<nlohmann::json> cmd_module(const Args& a) { return with_string_arg<module_summary>(a, "id"); }
Result<nlohmann::json> cmd_upsert_modules(const Args& a) {
  auto modules = arg_value(a, "modules");
  if (!modules) return fail(std::move(modules.error()));
  return null_on_success(upsert_modules(*modules));
}

constexpr CommandDef kLocalCommands[] = {
    {"sync_library", Mode::Async, cmd_sync_library},
    {"record_quiz_score", Mode::Async, cmd_record_quiz_score},
    {"db_course_progress", Mode::Async, cmd_course_progress},
    {"db_module_counts", Mode::Async, cmd_module_counts},
    {"db_course_assessments", Mode::Async, cmd_course_assessments},
    {"db_upsert_modules", Mode::Async, cmd_upsert_modules},
    {"db_courses", Mode::Async, cmd_courses},
    {"db_course_modules", Mode::Async, cmd_course_modules},
    {"db_terms", Mode::Async, cmd_terms},
    {"db_module_documents", Mode::Async, cmd_module_documents},
    {"db_module_replacements", Mode::Async, cmd_module_replacements},
    {"db_material_notes", Mode::Async, cmd_material_notes},
    {"db_module", Mode::Async, cmd_module},
};

}  // namespace

// The span points straight into the constant array, which lives as long as the program, so a
// caller may keep it.
std::span<const CommandDef> db_commands() { return kLocalCommands; }

}  // namespace tw::db
