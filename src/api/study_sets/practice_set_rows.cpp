// Assessments, past papers, practice challenges, card reviews, shares and the writer's essays: thin
// rows, two with hooks.

#include "api/kit/row.hpp"
#include "api/study_sets/study_set_tables.hpp"
#include "core/unicode.hpp"
#include "json/json.hpp"

namespace tw::api {
namespace {

// `assessmentType` travels under the key `type`, and the fixed source "auto" is written by the
// row, not taken from the caller. With no placeholder in the path, the body has to carry every
// argument, so a new argument must be added both to `args` and to `fields`.
constexpr Row kGenerateAssessment{
    .name = "generate_assessment", .method = "POST", .path = "/assessments/generate",
    .args = {text_list("moduleIds"), u32("count"), text("difficulty"), any_value("mix"), opt_text("focus"),
             opt_text("language"), text("assessmentType"), text("name")},
    .body = fields(always("moduleIds"), always("count"), always("difficulty"), always("mix"), constant("source", "auto"),
                   always("assessmentType").as("type"), always("name"), if_given("focus"), if_given("language")),
    .form = Form::Json, .timeout_s = kGenerationSeconds};
// Optional text follows two rules here: grading uses `if_non_empty` for the language, while
// generation above uses `if_given`. Keep the one a row has when copying it, since they are
// different conditions.
constexpr Row kGradeAssessment{.name = "grade_assessment", .method = "POST", .path = "/assessments/grade",
                               .args = {any_value("items"), opt_text("language")},
                               .body = fields(always("items"), if_non_empty("language")), .form = Form::Json};

// One written practice answer, graded as the only item of an assessment grading.
Result<nlohmann::json> practice_item_body(const RowArgs&, nlohmann::json item) {
  // The fields arrive as one flat object and leave as a list of one: {"id": "a", ...} becomes
  // {"items": [{"id": "a", ...}]}. The explicit array call fixes the type; a bare brace list would
  // leave nlohmann to choose between array and object.
  return nlohmann::json{{"items", nlohmann::json::array({std::move(item)})}};
}

// Posts to the same path as `grade_assessment`, so the body must have that row's shape. `fields`
// builds only the item, and the body hook then wraps it.
constexpr Row kGradePractice{
    .name = "grade_practice", .method = "POST", .path = "/assessments/grade",
    .args = {text("id"), text("prompt"), text("modelAnswer"), text("keyPoints"), text("response")},
    .body = fields(always("id"), always("prompt"), always("modelAnswer"), always("keyPoints"), always("response")),
    .form = Form::Json, .hooks = {.body = practice_item_body}};

// The paper goes inside the JSON body as the text in `data`, beside its type and file name, so
// there is no separate upload step.
constexpr Row kParsePastPaper{.name = "parse_past_paper", .method = "POST", .path = "/courses/pastpaper",
                              .args = {text("data"), text("mime"), text("filename"), opt_text("language")},
                              .body = fields(always("data"), always("mime"), always("filename"),
                                             if_non_empty("language")),
                              .form = Form::Json};

// Reads from the service on each call; the plain Json form names no artifact to keep.
constexpr Row kChallengeAttempts{.name = "challenge_attempts", .path = "/practice/{setId}/attempts",
                                 .args = {text("setId")}, .form = Form::Json};
// `setId` only fills the path, while the body says which challenge is answered, by `index`, and
// which documents go with it.
constexpr Row kGradeChallenge{
    .name = "grade_challenge", .method = "POST", .path = "/practice/{setId}/grade",
    .args = {text("setId"), u32("index"), text("answer"), text_list("docIds"), opt_text("language")},
    .body = fields(always("index"), always("answer"), always("docIds"), if_non_empty("language")), .form = Form::Json};

// "keep" and "retire" need nothing more; "edit" needs a front and then a back that are not blank.
Status check_review_action(const RowArgs& args) {
  // Tests run from the action to its texts, so an unknown action is reported as such even when the
  // texts are blank too.
  std::string action = args.text("action");
  if (action == "keep" || action == "retire") return {};
  if (action != "edit") return fail("unknown card review action: " + action);
  // Trimming here serves the test alone: a front of three spaces fails, while " a " passes. The
  // text that is sent gets its trimming from `trimmed` in the row.
  if (trim_white_space(args.text("front")).empty()) return fail("edit needs a front");
  if (trim_white_space(args.text("back")).empty()) return fail("edit needs a back");
  return {};
}

// Only an edit carries the card's texts.
Result<nlohmann::json> review_action_body(const RowArgs& args, nlohmann::json body) {
  // `fields` lists both texts for every action, so a "keep" that arrives with a front would send
  // it without this step. Erasing a key that is not there does nothing.
  if (args.text("action") != "edit") {
    body.erase("front");
    body.erase("back");
  }
  return body;
}

constexpr Row kCardReviews{.name = "module_card_reviews", .path = "/modules/{moduleId}/card-reviews",
                           .args = {text("moduleId")}, .form = Form::Json};
// Both hooks read the action from the arguments, so a new action has to be added to the check, and
// to the body hook as well if it carries texts.
constexpr Row kCardReviewAction{
    .name = "module_card_review_action", .method = "POST", .path = "/modules/{moduleId}/card-reviews",
    .args = {text("moduleId"), text("cardId"), text("action"), opt_text("front"), opt_text("back")},
    .body = fields(always("cardId"), always("action"), trimmed("front"), trimmed("back")), .form = Form::Json,
    .hooks = {.check = check_review_action, .body = review_action_body}};

// Only `kind` is required. Which of the three ids goes with which kind is not checked here, so a
// wrong pairing is left for the service to answer.
constexpr Row kCreateShare{
    .name = "create_share", .method = "POST", .path = "/shares",
    .args = {text("kind"), opt_text("setId"), opt_text("moduleId"), opt_text("courseId"), opt_text("title")},
    .body = fields(always("kind"), empty_when_absent("setId"), empty_when_absent("moduleId"),
                   empty_when_absent("courseId"), empty_when_absent("title")),
    .form = Form::Json};

constexpr Row kWriterEssays{.name = "get_writer_essays", .path = "/writer/essays", .form = Form::Json};
// `whole` makes the argument itself the request body instead of nesting it under a "body" key; the
// essay's id appears only in the path.
constexpr Row kPutWriterEssay{.name = "put_writer_essay", .method = "PUT", .path = "/writer/essays/{essayId}",
                              .args = {text("essayId"), any_value("body")}, .body = whole("body"),
                              .form = Form::SendCheck};
// This DELETE has a body: the caller's `updatedAt` goes along with the id in the path.
constexpr Row kDeleteWriterEssay{.name = "delete_writer_essay", .method = "DELETE", .path = "/writer/essays/{essayId}",
                                 .args = {text("essayId"), i64("updatedAt")}, .body = fields(always("updatedAt")),
                                 .form = Form::SendCheck};

// A row becomes a command only by being listed here. It is passed as a template argument, so it
// must stay a compile-time constant.
constexpr CommandDef kPracticeSetRows[] = {
    row_command<kGenerateAssessment>(), row_command<kGradeAssessment>(), row_command<kGradePractice>(),
    row_command<kParsePastPaper>(),     row_command<kChallengeAttempts>(), row_command<kGradeChallenge>(),
    row_command<kCardReviews>(),        row_command<kCardReviewAction>(), row_command<kCreateShare>(),
    row_command<kWriterEssays>(),       row_command<kPutWriterEssay>(),  row_command<kDeleteWriterEssay>(),
};

}  // namespace

// The span views a constant array with static storage, so it stays valid for the whole run.
std::span<const CommandDef> practice_set_rows() { return kPracticeSetRows; }

}  // namespace tw::api
