// Generation, set renames and deletion, votes, game sets and material notes: thin rows.

#include "api/kit/row.hpp"
#include "api/study_sets/study_set_tables.hpp"
#include "json/json.hpp"

namespace tw::api {
namespace {

// Both ids address the set through the path, so the body holds nothing but the new name.
constexpr Row kRenameFlashcardSet{.name = "rename_flashcard_set", .method = "PATCH",
                                  .path = "/modules/{moduleId}/flashcards/{setId}",
                                  .args = {text("moduleId"), text("setId"), text("name")},
                                  .body = fields(always("name")), .form = Form::SendCheck};
// Same shape as the flashcard rename; only the path segment tells the two kinds of set apart.
constexpr Row kRenameQuiz{.name = "rename_quiz", .method = "PATCH", .path = "/modules/{moduleId}/quizzes/{setId}",
                          .args = {text("moduleId"), text("setId"), text("name")}, .body = fields(always("name")),
                          .form = Form::SendCheck};
// The path says everything, so the row has no body. The SendCheck form is used by the rows here
// that change something without declaring a Json reply, such as renames, deletions and votes.
constexpr Row kDeleteFlashcardSet{.name = "delete_flashcard_set", .method = "DELETE",
                                  .path = "/modules/{moduleId}/flashcards/{setId}",
                                  .args = {text("moduleId"), text("setId")}, .form = Form::SendCheck};

// Takes the arguments of `generate_quiz` except for the difficulty, which flashcards do not have.
// `source` is again a constant, so a caller cannot choose another one.
constexpr Row kGenerateFlashcards{
    .name = "generate_flashcards", .method = "POST", .path = "/modules/{moduleId}/flashcards",
    .args = {text("moduleId"), text("name"), text_list("resourceDocumentIds"), u32("count"), any_value("mix"),
             opt_text("focus"), opt_text("language")},
    .body = fields(always("name"), always("resourceDocumentIds"), always("count"), always("mix"),
                   constant("source", "summaries"), if_given("focus"), if_given("language")),
    .form = Form::Json, .timeout_s = kGenerationSeconds};
// A game set is requested without a name, count or mix; the documents and an optional language are
// all the caller decides.
constexpr Row kGenerateGames{.name = "generate_games", .method = "POST", .path = "/modules/{moduleId}/games",
                             .args = {text("moduleId"), text_list("resourceDocumentIds"), opt_text("language")},
                             .body = fields(always("resourceDocumentIds"), constant("source", "summaries"),
                                            if_given("language")),
                             .form = Form::Json, .timeout_s = kGenerationSeconds};
// Kept under the kind "games" with the set id as key, the same pattern as quizzes and flashcard
// sets. The module id is needed for the path and is stored as the third value.
constexpr Row kGetGameSet{.name = "get_game_set", .path = "/modules/{moduleId}/games/{setId}",
                          .args = {text("moduleId"), text("setId")}, .form = Form::CachedArtifact,
                          .artifact = {"games", "{setId}", "{moduleId}"}};
// The list comes from the service each time; only single game sets use the cached form.
constexpr Row kListModuleGames{.name = "list_module_games", .path = "/modules/{moduleId}/games",
                               .args = {text("moduleId")}, .form = Form::Json};

// The card is addressed by the path without its module, and its set follows in the body. There is
// no check hook, so the vote text goes out as the caller gave it.
constexpr Row kFlashcardFeedback{.name = "flashcard_feedback", .method = "POST", .path = "/flashcards/cards/{cardId}/feedback",
                                 .args = {text("cardId"), text("setId"), text("vote")},
                                 .body = fields(always("setId"), always("vote")), .form = Form::SendCheck};
// Mirrors the card vote, with a question in place of the card.
constexpr Row kQuizFeedback{.name = "quiz_feedback", .method = "POST", .path = "/quizzes/questions/{questionId}/feedback",
                            .args = {text("questionId"), text("setId"), text("vote")},
                            .body = fields(always("setId"), always("vote")), .form = Form::SendCheck};
// Notes have no set id: a vote on them is identified by the material in the path and the mode in
// the body, so both are required.
constexpr Row kSummaryFeedback{.name = "summary_feedback", .method = "POST", .path = "/materials/{materialId}/notes/feedback",
                               .args = {text("materialId"), text("mode"), text("vote")},
                               .body = fields(always("mode"), always("vote")), .form = Form::SendCheck};
// The vote is on the practice set as a whole, so the set is in the path and the vote is the entire
// body.
constexpr Row kPracticeFeedback{.name = "practice_feedback", .method = "POST", .path = "/practice/{setId}/feedback",
                                .args = {text("setId"), text("vote")}, .body = fields(always("vote")),
                                .form = Form::SendCheck};

// Posts to the path that `edit_material_notes` patches. The mode is required here but optional
// there.
constexpr Row kGenerateMaterialNotes{
    .name = "generate_material_notes", .method = "POST", .path = "/materials/{materialId}/notes",
    .args = {text("materialId"), text_list("resourceDocumentIds"), text("mode"), opt_text("language")},
    .body = fields(always("resourceDocumentIds"), always("mode"), if_given("language")), .form = Form::Json,
    .timeout_s = kGenerationSeconds};
// A separate read from the material's notes, with its own path; it takes no mode or language.
constexpr Row kMaterialAutoSummary{.name = "get_material_auto_summary", .path = "/materials/{materialId}/auto-summary",
                                   .args = {text("materialId")}, .form = Form::Json};
// `points` is passed on as any JSON value, with no check of its shape here. The mode goes through
// `empty_when_absent`, not `if_given` as the language does in the generation rows. The Json form
// hands the service's reply back to the caller, which the renames do not.
constexpr Row kEditMaterialNotes{.name = "edit_material_notes", .method = "PATCH", .path = "/materials/{materialId}/notes",
                                 .args = {text("materialId"), any_value("points"), opt_text("mode")},
                                 .body = fields(always("points"), empty_when_absent("mode")), .form = Form::Json};
// The language is the only body field and it is optional, so a call may have nothing to put in the
// body. It still runs with the generation time-out, since the service writes a new summary.
constexpr Row kGeneralSummary{.name = "generate_general_summary", .method = "POST",
                              .path = "/modules/{moduleId}/general-summary",
                              .args = {text("moduleId"), opt_text("language")}, .body = fields(if_given("language")),
                              .form = Form::Json, .timeout_s = kGenerationSeconds};

// Adding a row above is not enough: without an entry here no command reaches it. Each entry takes
// its name from the row's `name`, which must differ from the names in the other study-set tables
// too.
constexpr CommandDef kSetRows[] = {
    row_command<kRenameFlashcardSet>(), row_command<kRenameQuiz>(),         row_command<kDeleteFlashcardSet>(),
    row_command<kGenerateFlashcards>(), row_command<kGenerateGames>(),      row_command<kListModuleGames>(),
    row_command<kGetGameSet>(),
    row_command<kFlashcardFeedback>(),  row_command<kQuizFeedback>(),       row_command<kSummaryFeedback>(),
    row_command<kPracticeFeedback>(),   row_command<kGenerateMaterialNotes>(), row_command<kMaterialAutoSummary>(),
    row_command<kEditMaterialNotes>(),  row_command<kGeneralSummary>(),
};

}  // namespace

// Points into the constant table above, so callers may keep the span.
std::span<const CommandDef> set_rows() { return kSetRows; }

}  // namespace tw::api
