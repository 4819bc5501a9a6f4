/*
 * Declares the commands for terms, courses, modules and documents, mostly as constexpr rows that
 * give a path, arguments and body rules. row_command turns each row into an entry of
 * kCoursesCommands, beside three entries that point straight at their own functions. Rows with a
 * local copy to maintain add a hook: term rows use upsert_cached_term, and seven course setters
 * use the store_ functions. These hooks run after the service has accepted, except the one for the
 * colour, which runs before the request.
 */
#include "api/courses/course_setters.hpp"
#include "api/courses/courses_commands.hpp"
#include "api/courses/local_courses.hpp"
#include "api/courses/parse_files.hpp"
#include "api/courses/term_commands.hpp"
#include "api/kit/row.hpp"
#include "json/json.hpp"

namespace tw::api::courses {
namespace {

// ---- terms --------------------------------------------------------------------------------------

constexpr Row kCreateTerm{.name = "create_term", .method = "POST", .path = "/terms",
                          .args = {text("name"), text("startDate"), text("endDate")},
                          .body = fields(always("name"), always("startDate"), always("endDate")),
                          .form = Form::Json, .hooks = {.after = upsert_cached_term}};
// Fields that are not given stay out of the body, so a call with only a new name sends just `name`
// and does not mention the dates. The hook is the one kCreateTerm uses, so new and changed terms
// enter the cache the same way.
constexpr Row kUpdateTerm{.name = "update_term", .method = "PATCH", .path = "/terms/{id}",
                          .args = {text("id"), opt_text("name"), opt_text("startDate"), opt_text("endDate")},
                          .body = fields(if_given("name"), if_given("startDate"), if_given("endDate")),
                          .form = Form::Json, .hooks = {.after = upsert_cached_term}};
// The only argument is the id and there is no body, so the hook can learn the term's new details
// from the reply alone.
constexpr Row kArchiveTerm{.name = "archive_term", .method = "POST", .path = "/terms/{id}/archive",
                           .args = {text("id")}, .form = Form::Json, .hooks = {.after = upsert_cached_term}};
constexpr Row kRestoreTerm{.name = "restore_term", .method = "POST", .path = "/terms/{id}/restore",
                           .args = {text("id")}, .form = Form::Json, .hooks = {.after = upsert_cached_term}};

// ---- courses and modules ------------------------------------------------------------------------

constexpr Row kDeleteCourse{.name = "delete_course", .method = "DELETE", .path = "/courses/{courseId}",
                            .args = {text("courseId")}, .form = Form::SendCheck};
// A missing `code` goes out as an explicit null, unlike the fields of kUpdateTerm, which are left
// out: the title "Algebra" alone sends {"code":null,"title":"Algebra"}.
constexpr Row kRenameCourse{.name = "rename_course", .method = "PATCH", .path = "/courses/{courseId}",
                            .args = {text("courseId"), opt_text("code"), text("title")},
                            .body = fields(null_when_absent("code"), always("title")), .form = Form::Json};
constexpr Row kDeleteModule{.name = "delete_module", .method = "DELETE", .path = "/modules/{id}",
                            .args = {text("id")}, .form = Form::SendCheck};
constexpr Row kRenameModule{.name = "rename_module", .method = "PATCH", .path = "/modules/{id}",
                            .args = {text("id"), text("title")}, .body = fields(always("title")), .form = Form::Json};
// `modules` is taken as any JSON value and its shape is not checked in this row. It is sent under
// its own key, so [{"title":"A"}] becomes {"modules":[{"title":"A"}]}.
constexpr Row kCreateModulesBulk{.name = "create_modules_bulk", .method = "POST", .path = "/modules/bulk",
                                 .args = {any_value("modules")}, .body = fields(always("modules")),
                                 .form = Form::Json};
// The ids go into the body as received, unencoded.
constexpr Row kCreateModule{.name = "create_module", .method = "POST", .path = "/modules",
                            .args = {text("id"), text("courseId"), text("title"), i64("position")},
                            .body = fields(always("id"), always("courseId"), always("title"), always("position")),
                            .form = Form::Json};

// ---- course fields ------------------------------------------------------------------------------

constexpr Row kSetCredits{.name = "set_course_credits", .method = "PUT", .path = "/courses/{courseId}/credits",
                          .args = {text("courseId"), opt_f64("credits")}, .body = fields(null_when_absent("credits")),
                          .form = Form::SendCheck, .hooks = {.after = store_credits}};
// The body rule and the hook have to agree on a missing grade: the service gets {"grade":null} and
// store_grade writes NULL. With if_given the service would get no `grade` key while the local
// column was still cleared.
constexpr Row kSetGrade{.name = "set_course_grade", .method = "PUT", .path = "/courses/{courseId}/grade",
                        .args = {text("courseId"), opt_text("grade")}, .body = fields(null_when_absent("grade")),
                        .form = Form::SendCheck, .hooks = {.after = store_grade}};
// A before hook has no reply to work with, so store_color_first takes the colour from the argument
// and returns a Status. It cannot simply be moved to `.after`, where hooks also take and return
// the reply.
constexpr Row kSetColor{.name = "set_course_color", .method = "PUT", .path = "/courses/{courseId}/color",
                        .args = {text("courseId"), opt_text("color")}, .body = fields(null_when_absent("color")),
                        .form = Form::SendCheck, .hooks = {.before = store_color_first}};
// The date is handled as plain text; neither this row nor store_exam_date parses it.
constexpr Row kSetExamDate{.name = "set_course_exam_date", .method = "PUT", .path = "/courses/{courseId}/exam-date",
                           .args = {text("courseId"), opt_text("examDate")},
                           .body = fields(null_when_absent("examDate")), .form = Form::SendCheck,
                           .hooks = {.after = store_exam_date}};
// Only the course's link to a term changes. No term hook runs, so this row leaves the cached term
// list alone.
constexpr Row kSetTerm{.name = "set_course_term", .method = "PUT", .path = "/courses/{courseId}/term",
                       .args = {text("courseId"), opt_text("termId")}, .body = fields(null_when_absent("termId")),
                       .form = Form::SendCheck, .hooks = {.after = store_term_id}};
// store_assessments saves the argument and not the reply, so the local text is what the caller
// sent: an empty list is stored as "[]".
constexpr Row kSetAssessments{.name = "set_course_assessments", .method = "PUT",
                              .path = "/courses/{courseId}/assessments",
                              .args = {text("courseId"), any_value("assessments")},
                              .body = fields(always("assessments")), .form = Form::SendCheck,
                              .hooks = {.after = store_assessments}};
// Here the local copy comes from the reply, not from the argument, so the row needs a form that
// gives the hook parsed JSON. If the reply holds no `meetings`, the column keeps its old value
// even though the request succeeded.
constexpr Row kSetSchedule{.name = "set_course_schedule", .method = "PUT", .path = "/courses/{courseId}/schedule",
                           .args = {text("courseId"), any_value("meetings")}, .body = fields(always("meetings")),
                           .form = Form::Json, .hooks = {.after = store_meetings}};

// ---- parsing by the service ---------------------------------------------------------------------

// The three parse commands differ only in their service path.
constexpr Row parse_row(std::string_view name, std::string_view path) {
  // The function is constexpr so that its result can initialise a constexpr row and then serve as
  // a template argument of row_command. `files` gets its value from read_parse_files instead of a
  // plain argument reader, and an empty `language` is left out.
  return {.name = name, .method = "POST", .path = path,
          .args = {custom("files", read_parse_files), opt_text("language")},
          .body = fields(always("files"), if_non_empty("language")), .form = Form::Json};
}
constexpr Row kParseSyllabus = parse_row("parse_syllabus", "/courses/syllabus");
constexpr Row kParseSyllabusMeta = parse_row("parse_syllabus_meta", "/courses/syllabus-meta");
constexpr Row kParseCourseList = parse_row("parse_course_list", "/courses/parse");
// whole() makes the argument itself the request body, with no `meta` key around it: {"a":1} is
// sent as {"a":1}. There is no hook, so this row stores nothing locally.
constexpr Row kSetSyllabusMeta{.name = "set_course_syllabus_meta", .method = "PUT",
                               .path = "/courses/{courseId}/syllabus-meta",
                               .args = {text("courseId"), any_value("meta")}, .body = whole("meta"),
                               .form = Form::Json};

// ---- directory search and study profile ---------------------------------------------------------

// The directories answer anyone: no bearer token, and a 401 is the answer.
constexpr Row kSearchMajors{.name = "search_majors", .path = "/majors?q={query}", .args = {text("query")},
                            .form = Form::Json, .auth = false};
// The text lands inside a query string, so its encoding matters: "a&b" has to go out as a%26b, or
// the & would begin a second parameter.
constexpr Row kSearchUniversities{.name = "search_universities", .path = "/universities?q={query}",
                                  .args = {text("query")}, .form = Form::Json, .auth = false};
// Shares its path with kSetStudyProfile, and neither row has a hook, so the profile is read from
// the service and not from the local `courses` row.
constexpr Row kGetStudyProfile{.name = "get_course_study_profile", .path = "/courses/{courseId}/study-profile",
                               .args = {text("courseId")}, .form = Form::Json};
// `profile` is declared as text, so it is sent as a JSON string even when the text itself holds
// JSON.
constexpr Row kSetStudyProfile{.name = "set_course_study_profile", .method = "PUT",
                               .path = "/courses/{courseId}/study-profile", .args = {text("courseId"), text("profile")},
                               .body = fields(always("profile")), .form = Form::Json};

// ---- documents and listings ---------------------------------------------------------------------

constexpr Row kMoveDocument{.name = "move_document", .method = "POST", .path = "/documents/{id}/move",
                            .args = {text("id"), text("moduleId")}, .body = fields(always("moduleId")),
                            .form = Form::Json};
constexpr Row kRetryDocument{.name = "retry_document", .method = "POST", .path = "/documents/{id}/retry",
                             .args = {text("id")}, .form = Form::Json};
constexpr Row kDeleteDocument{.name = "delete_document", .method = "DELETE", .path = "/documents/{id}",
                              .args = {text("id")}, .form = Form::SendCheck};
// This row uses the /materials path and calls its argument `materialId`, while the document rows
// above take `id`, so their argument objects are not interchangeable.
constexpr Row kRenameMaterial{.name = "rename_material", .method = "PATCH", .path = "/materials/{materialId}",
                              .args = {text("materialId"), text("title")}, .body = fields(always("title")),
                              .form = Form::SendCheck};
// The three listings take no arguments and have no hook: no filter is passed on and no local copy
// is written here.
constexpr Row kListDocuments{.name = "list_documents", .path = "/documents", .form = Form::Json};
constexpr Row kListMyFiles{.name = "list_my_files", .path = "/documents/my-files", .form = Form::Json};
constexpr Row kGetLibrary{.name = "get_library", .path = "/library", .form = Form::Json};

// The entries in braces repeat the command name by hand next to the mode and the function, while a
// row brings its own name along.
constexpr CommandDef kCoursesCommands[] = {
    {"list_terms", Mode::Async, &list_terms},
    row_command<kCreateTerm>(),
    row_command<kUpdateTerm>(),
    row_command<kArchiveTerm>(),
    row_command<kRestoreTerm>(),
    {"delete_term", Mode::Async, &delete_term},
    row_command<kDeleteCourse>(),
    row_command<kRenameCourse>(),
    row_command<kDeleteModule>(),
    row_command<kRenameModule>(),
    row_command<kCreateModulesBulk>(),
    row_command<kCreateModule>(),
    {"upsert_courses_local", Mode::Async, &upsert_courses_local},
    row_command<kSetCredits>(),
    row_command<kSetGrade>(),
    row_command<kSetColor>(),
    row_command<kSetExamDate>(),
    row_command<kSetTerm>(),
    row_command<kSetAssessments>(),
    row_command<kSetSchedule>(),
    row_command<kParseSyllabus>(),
    row_command<kParseSyllabusMeta>(),
    row_command<kParseCourseList>(),
    row_command<kSetSyllabusMeta>(),
    row_command<kSearchMajors>(),
    row_command<kSearchUniversities>(),
    row_command<kGetStudyProfile>(),
    row_command<kSetStudyProfile>(),
    row_command<kMoveDocument>(),
    row_command<kRetryDocument>(),
    row_command<kDeleteDocument>(),
    row_command<kRenameMaterial>(),
    row_command<kListDocuments>(),
    row_command<kListMyFiles>(),
    row_command<kGetLibrary>(),
};
// Counts 32 rows and three direct entries. Adding or removing a command has to change this number
// too, so an entry lost in an edit stops the build.
static_assert(std::size(kCoursesCommands) == 35);

}  // namespace

// The span takes its length from the array type, so it follows the table without a separate count.
std::span<const CommandDef> courses_commands() { return kCoursesCommands; }

}  // namespace tw::api::courses
