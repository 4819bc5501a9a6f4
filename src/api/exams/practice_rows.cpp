// Problem checks and writing practice: thin rows, two with a body hook.

#include "api/exams/exam_tables.hpp"
#include "api/kit/forms.hpp"
#include "api/kit/row.hpp"
#include "core/unicode.hpp"
#include "json/json.hpp"

namespace tw::api {
namespace {

// The worked steps as the service wants them: every element split at line feeds, each line trimmed,
// empty lines dropped. A check with neither a step line nor a final answer is refused.
Result<nlohmann::json> solve_check_body(const RowArgs& args, nlohmann::json body) {
  // The body arrives with "final" and "deckName" already trimmed by the row's field rules; this
  // hook adds "steps".
  auto lines = nlohmann::json::array();
  for (const auto& step : args.texts("steps")) {
    std::string_view rest = step;
    // "a\n\n b" gives the lines "a" and "b". On the last line `feed` is npos, so substr takes all
    // that is left and the loop ends after it.
    for (;;) {
      auto feed = rest.find('\n');
      auto line = trim_white_space(rest.substr(0, feed));
      if (!line.empty()) lines.push_back(std::string(line));
      if (feed == std::string_view::npos) break;
      // The feed lies inside `rest`, so feed + 1 is at most its size; a trailing feed leaves an
      // empty rest, which the next pass drops before stopping.
      rest.remove_prefix(feed + 1);
    }
  }
  // get_ref throws unless "final" is a text. The row ensures that, because finalAnswer is a
  // required text sent under that key; renaming or dropping the field breaks this line.
  if (lines.empty() && body["final"].get_ref<const std::string&>().empty()) return fail("empty_answer");
  body["steps"] = std::move(lines);
  return body;
}

constexpr Row kProblemsList{.name = "problems_list", .path = "/modules/{moduleId}/problems",
                            .args = {text("moduleId")}};
constexpr Row kProblemsAttempts{.name = "problems_attempts", .path = "/question-items/{itemId}/problem-attempts",
                                .args = {i64("itemId")}};
// `steps` is read as an argument but not listed among the body fields, since solve_check_body must
// split it first.
constexpr Row kSolveCheck{.name = "problems_solve_check", .method = "POST", .path = "/question-items/{itemId}/solve-check",
                          .args = {i64("itemId"), text_list("steps"), text("finalAnswer"), text("deckName")},
                          .body = fields(trimmed("finalAnswer").as("final"), trimmed("deckName")),
                          .timeout_s = 90, .hooks = {.body = solve_check_body}};

// The attempt keeps its known members; a rubric keeps only its text and document ids, and only when
// one of them is there.
Result<nlohmann::json> attempt_body(const RowArgs& args, nlohmann::json body) {
  // Read from the raw argument, because the row's allow-list has already left `rubric` out of the
  // body.
  const auto& attempt = args.value("attempt");
  if (attempt.is_object() && attempt.contains("rubric")) {
    // A rubric that is not an object also comes back as {}, so it is left out instead of failing
    // the attempt.
    auto rubric = keep_allowed_keys(attempt["rubric"], "text docIds");
    if (!rubric.empty()) body["rubric"] = std::move(rubric);
  }
  return body;
}

constexpr Row kWritingPrompts{.name = "writing_prompts", .path = "/modules/{moduleId}/writing/prompts",
                              .args = {text("moduleId")}};
// A missing count sends 5, while 0 is raised to 1 and 50 is lowered to 10; none of these is
// refused.
constexpr Row kPromptsGenerate{.name = "writing_prompts_generate", .method = "POST",
                               .path = "/modules/{moduleId}/writing/prompts",
                               .args = {text("moduleId"), opt_u32("count")}, .body = fields(clamped("count", 1, 10, 5)),
                               .timeout_s = kLongRequestSeconds};
constexpr Row kWritingAttempts{.name = "writing_attempts", .path = "/modules/{moduleId}/writing/attempts",
                               .args = {text("moduleId")}};
constexpr Row kAttemptGet{.name = "writing_attempt_get", .path = "/writing/attempts/{attemptId}",
                          .args = {text("attemptId")}};
// `rubric` must stay out of this allow-list: listed here, it would reach the body unfiltered, and
// attempt_body would not remove it when its filtered form is empty.
constexpr Row kAttemptCreate{.name = "writing_attempt_create", .method = "POST",
                             .path = "/modules/{moduleId}/writing/attempts",
                             .args = {text("moduleId"), any_value("attempt")},
                             .body = allowed("attempt", "kind prompt answer docIds pointId promptSource"),
                             .timeout_s = kLongRequestSeconds, .hooks = {.body = attempt_body}};
// The service's reply is parsed for errors and then dropped; the caller gets null.
constexpr Row kAttemptDelete{.name = "writing_attempt_delete", .method = "DELETE", .path = "/writing/attempts/{attemptId}",
                             .args = {text("attemptId")}, .form = Form::ValueThenNull};

// Each hook runs only through its row, so a row missing here leaves its hook unused as well.
constexpr CommandDef kPracticeRows[] = {
    row_command<kProblemsList>(),   row_command<kProblemsAttempts>(), row_command<kSolveCheck>(),
    row_command<kWritingPrompts>(), row_command<kPromptsGenerate>(),  row_command<kWritingAttempts>(),
    row_command<kAttemptGet>(),     row_command<kAttemptCreate>(),    row_command<kAttemptDelete>(),
};

}  // namespace

std::span<const CommandDef> practice_rows() { return kPracticeRows; }

}  // namespace tw::api
