// The commands that open an event stream: each reads its arguments, builds the path and the body, and
// answers null; the stream's events follow.
#include <limits>

#include "api/chat/chat_commands.hpp"
#include "api/chat/stream_kinds.hpp"
#include "api/kit/row.hpp"
#include "core/json_read.hpp"
#include "json/json.hpp"

namespace tw::chat {
namespace {

using namespace api;

// Document ids sent as numbers: every element a signed 64-bit integer.
nlohmann::json read_id_numbers(json::In& in) {
  // Starts as an array, so an empty list is sent as [] and not as null.
  auto list = nlohmann::json::array();
  in.array([&] { list.push_back(in.i64()); });
  return list;
}

// Only a missing key is filled; one that is present keeps its value, even null or an empty string.
void default_member(nlohmann::json& body, const char* key, nlohmann::json fallback) {
  if (!body.contains(key)) body[key] = std::move(fallback);
}

// A body hook: it gets the body made from the row's fields and returns the one to send. The rows
// that name it send "source" without the page having an argument for it; the summary, notes and
// assignment rows send none.
Result<nlohmann::json> summaries_source(const RowArgs&, nlohmann::json body) {
  body["source"] = "summaries";
  return body;
}

// The row adds these three members only if given; this hook then fills the gaps, so the service
// finds all three. "mentionDocIds" and "language" get no default and may be missing.
Result<nlohmann::json> writer_defaults(const RowArgs&, nlohmann::json body) {
  default_member(body, "selection", "");
  default_member(body, "instruction", "");
  default_member(body, "attachmentDocIds", nlohmann::json::array());
  return body;
}

// A message without attachments therefore carries two empty arrays: {"message": "hi"} gains
// "attachmentDocIds": [] and "attachments": [].
Result<nlohmann::json> chat_defaults(const RowArgs&, nlohmann::json body) {
  default_member(body, "attachmentDocIds", nlohmann::json::array());
  default_member(body, "attachments", nlohmann::json::array());
  return body;
}

// The full signed 64-bit range, used as the bounds of targetWords, so the bounds themselves alter
// no value the argument can hold.
constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();

// The name in braces in the path matches an argument: moduleId goes there and not into the body.
// streamId is in neither; it labels the events sent to the page. An argument missing from both
// path and body would be read but not sent.
constexpr Row kPractice{
    .name = "generate_practice_stream", .method = "POST", .path = "/modules/{moduleId}/practice/stream",
    .args = {text("streamId"), text("moduleId"), text_list("resourceDocumentIds"), u32("count"), opt_text("language")},
    .body = fields(always("resourceDocumentIds"), always("count"), if_given("language")),
    .form = Form::Stream, .hooks = {.body = summaries_source}, .stream = &kPracticeStream};
// Like the practice row but without a count.
constexpr Row kGames{
    .name = "generate_games_stream", .method = "POST", .path = "/modules/{moduleId}/games/stream",
    .args = {text("streamId"), text("moduleId"), text_list("resourceDocumentIds"), opt_text("language")},
    .body = fields(always("resourceDocumentIds"), if_given("language")),
    .form = Form::Stream, .hooks = {.body = summaries_source}, .stream = &kGamesStream};
// The only body field is the optional language, so a call without it has no member to send.
constexpr Row kGeneralSummary{
    .name = "generate_general_summary_stream", .method = "POST", .path = "/modules/{moduleId}/general-summary/stream",
    .args = {text("streamId"), text("moduleId"), opt_text("language")},
    .body = fields(if_given("language")), .form = Form::Stream, .stream = &kNotesStream};
// Shares its stream kind with the general summary, so both emit the same notes events and streamId
// is what tells two running streams apart. The path is built from a material here, not a module.
constexpr Row kMaterialNotes{
    .name = "generate_material_notes_stream", .method = "POST", .path = "/materials/{materialId}/notes/stream",
    .args = {text("streamId"), text("materialId"), text_list("resourceDocumentIds"), text("mode"), opt_text("language")},
    .body = fields(always("resourceDocumentIds"), always("mode"), if_given("language")),
    .form = Form::Stream, .stream = &kNotesStream};
// "mix" is read as any JSON value and goes into the body under the same name; its shape is not
// described here.
constexpr Row kQuiz{
    .name = "generate_quiz_stream", .method = "POST", .path = "/modules/{moduleId}/quizzes/stream",
    .args = {text("streamId"), text("moduleId"), text("name"), text_list("resourceDocumentIds"), u32("count"),
             text("difficulty"), any_value("mix"), opt_text("focus"), opt_text("language")},
    .body = fields(always("name"), always("resourceDocumentIds"), always("count"), always("difficulty"),
                   always("mix"), if_given("focus"), if_given("language")),
    .form = Form::Stream, .hooks = {.body = summaries_source}, .stream = &kQuizStream};
// Takes the quiz's arguments except difficulty, and its stream has card and image records instead
// of questions.
constexpr Row kFlashcards{
    .name = "generate_flashcards_stream", .method = "POST", .path = "/modules/{moduleId}/flashcards/stream",
    .args = {text("streamId"), text("moduleId"), text("name"), text_list("resourceDocumentIds"), u32("count"),
             any_value("mix"), opt_text("focus"), opt_text("language")},
    .body = fields(always("name"), always("resourceDocumentIds"), always("count"), always("mix"), if_given("focus"),
                   if_given("language")),
    .form = Form::Stream, .hooks = {.body = summaries_source}, .stream = &kFlashcardsStream};
// The document ids are read as integers here, while resourceDocumentIds in the rows above are
// texts. An empty language is left out of the body, where the generation rows use if_given.
constexpr Row kAssignment{
    .name = "assignment_stream", .method = "POST", .path = "/modules/{moduleId}/assignment/stream",
    .args = {text("streamId"), text("moduleId"), custom("assignmentDocIds", read_id_numbers),
             custom("rubricDocIds", read_id_numbers), opt_text("language")},
    .body = fields(always("assignmentDocIds"), always("rubricDocIds"), if_non_empty("language")),
    .form = Form::Stream, .stream = &kAssignmentStream};
// Absent selection, instruction and attachmentDocIds are left out by the fields and then put in by
// writer_defaults, so the row and the hook must agree on these names.
constexpr Row kWriter{
    .name = "writer_stream", .method = "POST", .path = "/modules/{moduleId}/writer/stream",
    .args = {text("streamId"), text("moduleId"), text("action"), text("text"), opt_text("selection"),
             opt_text("instruction"), opt_i64("targetWords"), opt_text("language"),
             opt_custom("attachmentDocIds", read_id_numbers), opt_text_list("mentionDocIds")},
    .body = fields(always("action"), always("text"), if_given("selection"), if_given("instruction"),
                   clamped("targetWords", kI64Min, kI64Max, 0), if_given("attachmentDocIds"),
                   if_non_empty("mentionDocIds"), if_non_empty("language")),
    .form = Form::Stream, .hooks = {.body = writer_defaults}, .stream = &kWriterStream};
// The argument names conversationId and message are also read by save_exchange when the reply is
// done; renaming them here alone would leave it with empty strings.
constexpr Row kChatSend{
    .name = "chat_send", .method = "POST", .path = "/conversations/{conversationId}/messages",
    .args = {text("streamId"), text("conversationId"), text("message"),
             opt_custom("attachmentDocIds", read_id_numbers), opt_value("attachments"), opt_text_list("mentionDocIds"),
             opt_text("language")},
    .body = fields(always("message"), if_given("attachmentDocIds"), if_given("attachments"),
                   if_non_empty("mentionDocIds"), if_non_empty("language")),
    .form = Form::Stream, .hooks = {.body = chat_defaults}, .stream = &kChatStream};

// A row becomes a command only by being listed here. row_command takes the row as a template
// argument, which is why the rows are constexpr.
constexpr CommandDef kStreamCommands[] = {
    row_command<kPractice>(), row_command<kGames>(),      row_command<kGeneralSummary>(),
    row_command<kMaterialNotes>(), row_command<kQuiz>(), row_command<kFlashcards>(),
    row_command<kAssignment>(), row_command<kWriter>(),  row_command<kChatSend>(),
};

}  // namespace

std::span<const CommandDef> stream_commands() { return kStreamCommands; }

}  // namespace tw::chat
