// Quizzes, flashcard set reads and chat drafts: thin rows; single sets are kept for offline reading.

#include "api/kit/row.hpp"
#include "api/study_sets/study_set_tables.hpp"
#include "json/json.hpp"

namespace tw::api {
namespace {

// The module goes into the path and everything else into the body, where `source` is fixed to
// "summaries". Generation is slow, hence the 600-second time-out in place of the row default.
constexpr Row kGenerateQuiz{
    .name = "generate_quiz", .method = "POST", .path = "/modules/{moduleId}/quizzes",
    .args = {text("moduleId"), text("name"), text_list("resourceDocumentIds"), u32("count"), text("difficulty"),
             any_value("mix"), opt_text("focus"), opt_text("language")},
    .body = fields(always("name"), always("resourceDocumentIds"), always("count"), always("difficulty"), always("mix"),
                   constant("source", "summaries"), if_given("focus"), if_given("language")),
    .form = Form::Json, .timeout_s = kGenerationSeconds};
// The artifact triple is filled from the arguments: set "s1" of module "m1" is filed as kind
// "quiz", key "s1", with "m1" as the third value. Changing the kind or key would leave copies
// already kept out of reach.
constexpr Row kGetQuiz{.name = "get_quiz", .path = "/modules/{moduleId}/quizzes/{setId}",
                       .args = {text("moduleId"), text("setId")}, .form = Form::CachedArtifact,
                       .artifact = {"quiz", "{setId}", "{moduleId}"}};
// Plain Json form: unlike a single quiz, the list has no kept copy to fall back on.
constexpr Row kListModuleQuizzes{.name = "list_module_quizzes", .path = "/modules/{moduleId}/quizzes",
                                 .args = {text("moduleId")}, .form = Form::Json};
constexpr Row kDeleteQuiz{.name = "delete_quiz", .method = "DELETE", .path = "/modules/{moduleId}/quizzes/{setId}",
                          .args = {text("moduleId"), text("setId")}, .form = Form::SendCheck};
// The kind "flashcards" keeps these copies apart from quizzes, even if a quiz and a flashcard set
// had the same id.
constexpr Row kGetFlashcardSet{.name = "get_flashcard_set", .path = "/modules/{moduleId}/flashcards/{setId}",
                               .args = {text("moduleId"), text("setId")}, .form = Form::CachedArtifact,
                               .artifact = {"flashcards", "{setId}", "{moduleId}"}};

constexpr Row kGetChatDraft{.name = "get_chat_draft", .path = "/chat/drafts/{draftId}", .args = {text("draftId")},
                            .form = Form::Json};
// The draft is named by the path alone; the body gives the module and the name to save it under.
constexpr Row kSaveChatDraft{.name = "save_chat_draft", .method = "POST", .path = "/chat/drafts/{draftId}/save",
                             .args = {text("draftId"), text("moduleId"), text("name")},
                             .body = fields(always("moduleId"), always("name")), .form = Form::Json};

// Each row above must be listed here to be reachable as a command.
constexpr CommandDef kQuizRows[] = {
    row_command<kGenerateQuiz>(), row_command<kGetQuiz>(),         row_command<kListModuleQuizzes>(),
    row_command<kDeleteQuiz>(),   row_command<kGetFlashcardSet>(), row_command<kGetChatDraft>(),
    row_command<kSaveChatDraft>(),
};

}  // namespace

std::span<const CommandDef> quiz_rows() { return kQuizRows; }

}  // namespace tw::api
