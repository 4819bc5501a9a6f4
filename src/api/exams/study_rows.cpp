// Lessons, study preferences, module trust and usage events: thin rows.

#include "api/exams/exam_tables.hpp"
#include "api/kit/row.hpp"
#include "json/json.hpp"

namespace tw::api {
namespace {

// The material id goes into the path only, and the body holds just the list of document ids, sent
// even when it is empty.
constexpr Row kLessonGenerate{.name = "lesson_generate", .method = "POST", .path = "/materials/{materialId}/lesson",
                              .args = {text("materialId"), text_list("docIds")}, .body = fields(always("docIds")),
                              .timeout_s = kLongRequestSeconds};
// The query is a literal part of the path; only the braces are filled in.
constexpr Row kLessonGet{.name = "lesson_get", .path = "/materials/{materialId}/notes?mode=lesson",
                         .args = {text("materialId")}};

// The three required texts are sent even when empty. An optional setting that is absent or null is
// left out of the body, not sent as null. The row uses 11 of the 12 places that both kMaxArgs and
// kMaxFields allow, so a second new preference will not compile until those are raised.
constexpr Row kPrefsSave{
    .name = "study_prefs_save", .method = "PUT", .path = "/me/study-preferences",
    .args = {text("preset"), text("examName"), text("customInstructions"), opt_text("guideDepth"),
             opt_boolean("guideEmoji"), opt_text("tone"), opt_text("calendar"), opt_text("weekStart"),
             opt_boolean("shortChunks"), opt_boolean("readableFont"), opt_boolean("audioFirst")},
    .body = fields(always("preset"), always("examName"), always("customInstructions"), if_given("guideDepth"),
                   if_given("guideEmoji"), if_given("tone"), if_given("calendar"), if_given("weekStart"),
                   if_given("shortChunks"), if_given("readableFont"), if_given("audioFirst"))};
constexpr Row kPrefsGet{.name = "study_prefs_get", .path = "/me/study-preferences"};

constexpr Row kModuleTrust{.name = "module_trust", .path = "/modules/{moduleId}/trust", .args = {text("moduleId")}};
// `events` goes out as the caller gave it, with no cleaning or cap, and the caller supplies the
// client id. The Json form gives readable service errors.
constexpr Row kTrackEvents{.name = "track_events", .method = "POST", .path = "/telemetry/events",
                           .args = {text("clientId"), any_value("events")},
                           .body = fields(always("clientId"), always("events")), .form = Form::Json};

constexpr CommandDef kStudyRows[] = {
    row_command<kLessonGenerate>(), row_command<kLessonGet>(),   row_command<kPrefsSave>(),
    row_command<kPrefsGet>(),       row_command<kModuleTrust>(), row_command<kTrackEvents>(),
};

}  // namespace

std::span<const CommandDef> study_rows() { return kStudyRows; }

}  // namespace tw::api
