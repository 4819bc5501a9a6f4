// Exams, attempts, content reports and the question bank: thin rows.

#include "api/exams/exam_tables.hpp"
#include "api/kit/row.hpp"
#include "json/json.hpp"

namespace tw::api {
namespace {

// Row without arguments or a body: the default GET goes out and the service's JSON comes back
// unchanged.
constexpr Row kExamPresets{.name = "exam_presets", .path = "/exam-presets"};
constexpr Row kExamsList{.name = "exams_list", .path = "/exams"};
// The id is read as a signed 64-bit integer and written in decimal, so a fraction or a text is
// refused before any request.
constexpr Row kExamsGet{.name = "exams_get", .path = "/exams/{examId}", .args = {i64("examId")}};
// Only the listed members of `config` reach the service; any other is dropped without an error, so
// a new exam setting must be added here too. A `config` that is not an object goes out as {}.
constexpr Row kExamsCreate{
    .name = "exams_create", .method = "POST", .path = "/exams", .args = {any_value("config")},
    .body = allowed("config",
                    "title documentIds moduleIds count timeLimitSec shuffleQuestions shuffleOptions mode filter preset "
                    "includeOpen")};
constexpr Row kExamsSubmitAttempt{.name = "exams_submit_attempt", .method = "POST", .path = "/exams/{examId}/attempts",
                                  .args = {i64("examId"), any_value("attempt")},
                                  .body = allowed("attempt", "startedAt durationSec answers")};
constexpr Row kContentReport{.name = "content_report", .method = "POST", .path = "/content-reports",
                             .args = {any_value("report")},
                             .body = allowed("report", "refKind refId pointId moduleId excerpt note")};

// The text goes out trimmed: "  x " is sent as "x", while one of white space alone ends the
// command with "empty_answer" and no request.
constexpr Row kMarkAnswer{.name = "exams_mark_answer", .method = "POST", .path = "/question-bank/items/{itemId}/mark",
                          .args = {i64("itemId"), text("text")},
                          .body = fields(trimmed_or_refuse("text", "empty_answer")), .timeout_s = kLongRequestSeconds};
// Sends {} as the body, not an empty request.
constexpr Row kExplain{.name = "exams_explain", .method = "POST", .path = "/question-items/{itemId}/explain",
                       .args = {i64("itemId")}, .body = empty_object, .timeout_s = kLongRequestSeconds};
// The caller gets null, yet the reply is still parsed, so a malformed one fails the command.
constexpr Row kSetAnswer{.name = "exams_set_answer", .method = "PATCH", .path = "/question-items/{itemId}",
                         .args = {i64("itemId"), i64("correctIndex")}, .body = fields(always("correctIndex")),
                         .form = Form::ValueThenNull};
// The match is exact: "Accept" is refused with "bad_action" before the path is built.
constexpr Row kAnswerSource{.name = "exams_answer_question_source", .method = "POST",
                            .path = "/documents/{documentId}/question-source",
                            .args = {text("documentId"), text("action")},
                            .words = {"action", "accept dismiss", "bad_action"}, .body = fields(always("action"))};
// Each list is joined and then encoded whole, so ["a","b"] gives documentIds=a%2Cb; an empty list
// leaves its query key with nothing after the equals sign.
constexpr Row kListQuestions{.name = "exams_list_questions",
                             .path = "/question-bank?documentIds={documentIds}&moduleIds={moduleIds}",
                             .args = {text_list("documentIds"), text_list("moduleIds")}};
constexpr Row kBankJob{.name = "exams_question_bank_job", .path = "/documents/{documentId}/question-bank",
                       .args = {text("documentId")}};
// Same path as the row above; the method alone separates starting the job from reading it.
constexpr Row kStartBank{.name = "exams_start_question_bank", .method = "POST",
                         .path = "/documents/{documentId}/question-bank", .args = {text("documentId")}};

// A row becomes a command only by being listed here, which is also where its compile-time checks
// run.
constexpr CommandDef kExamRows[] = {
    row_command<kExamPresets>(), row_command<kExamsList>(),     row_command<kExamsGet>(),
    row_command<kExamsCreate>(), row_command<kExamsSubmitAttempt>(), row_command<kContentReport>(),
    row_command<kMarkAnswer>(),  row_command<kExplain>(),       row_command<kSetAnswer>(),
    row_command<kAnswerSource>(), row_command<kListQuestions>(), row_command<kBankJob>(),
    row_command<kStartBank>(),
};

}  // namespace

std::span<const CommandDef> exam_rows() { return kExamRows; }

}  // namespace tw::api
