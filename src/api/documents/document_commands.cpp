/*
 * Describes the document, import, staging, annotation and textbook commands as constant rows and
 * gathers them in one table. A row names its arguments, the path they fill in, the body fields
 * made from them and, where needed, a longer timeout. Two rows add a body hook, because their
 * replacement options depend on more than one argument. Commands that do not fit a row are listed
 * in the same table with a handler of their own, and document_commands hands out the table.
 */
#include "api/documents/document_commands.hpp"

#include "api/documents/office_conversion.hpp"
#include "api/documents/offline_library.hpp"
#include "api/documents/recent_materials.hpp"
#include "api/documents/replace_options.hpp"
#include "api/documents/storage_upload.hpp"
#include "api/documents/textbook_upload.hpp"
#include "api/kit/row.hpp"
#include "json/json.hpp"

namespace tw::documents {
namespace {

using namespace api;

// create_upload: the replacement and duplicate options on top of the plain fields.
Result<nlohmann::json> with_replace_options(const RowArgs& in, nlohmann::json body) {
  // Receives the body already built from the row's fields and adds to it. A missing
  // `allowDuplicate` counts as false, while a missing `replaces` is passed on as missing, so
  // add_replace_options sees the difference.
  add_replace_options(body, in.opt_text("replaces"), in.opt_boolean("allowDuplicate").value_or(false));
  return body;
}

// commit_staging: the title goes along only with a replacement, before the options are added.
Result<nlohmann::json> with_title_and_replace_options(const RowArgs& in, nlohmann::json body) {
  auto replaces = in.opt_text("replaces");
  auto title = in.opt_text("materialTitle");
  // The dereference relies on keeps_material_title answering true only when a title was given.
  if (keeps_material_title(replaces, title)) body["materialTitle"] = *title;
  return with_replace_options(in, std::move(body));
}

// `replaces` and `allowDuplicate` are accepted as arguments but kept out of the fields, since the
// hook alone puts them into the body. `moduleId` is declared as a plain text, yet an empty one is
// left out of the body, so a caller without a module passes "".
constexpr Row kCreateUpload{
    .name = "create_upload", .method = "POST", .path = "/documents",
    .args = {text("filename"), text("mime"), text("moduleId"), opt_text("materialId"), opt_text("materialKind"),
             opt_text("materialTitle"), opt_text("language"), opt_text("fingerprint"), opt_text("replaces"),
             opt_boolean("allowDuplicate")},
    .body = fields(always("filename"), always("mime"), if_non_empty("moduleId"), if_given("materialId"),
                   if_given("materialKind"), if_given("materialTitle"), if_given("language"), if_given("fingerprint")),
    .form = Form::Json, .hooks = {.body = with_replace_options}};

// Sends no body fields; the document is named by the path alone. The placeholder and the argument
// must keep the same name, here `docId`, and the same holds for the other rows with braces in
// their path.
constexpr Row kCompleteUpload{.name = "complete_upload", .method = "POST", .path = "/documents/{docId}/complete",
                              .args = {text("docId")}, .form = Form::Json};
// No method is given, so the default of Row applies, as in the other rows that leave it out.
constexpr Row kDocumentStatus{.name = "document_status", .path = "/documents/{docId}", .args = {text("docId")},
                              .form = Form::Json};
constexpr Row kKeepNearDuplicate{.name = "keep_near_duplicate", .method = "POST",
                                 .path = "/documents/{docId}/near-duplicate/keep", .args = {text("docId")},
                                 .form = Form::Json};
// This command takes `id` where its neighbours take `docId`, so callers must use that name.
constexpr Row kDocumentRemovalImpact{.name = "document_removal_impact", .path = "/documents/{id}/removal-impact",
                                     .args = {text("id")}, .form = Form::Json};

// Seconds, shared by the three import rows below; rows without `timeout_s` keep the default of
// Row.
constexpr std::uint32_t kImportTimeoutS = 300;
constexpr Row kImportQuizlet{.name = "import_quizlet", .method = "POST", .path = "/quizlet",
                             .args = {text("url"), text("moduleId"), opt_text("materialTitle")},
                             .body = fields(always("url"), always("moduleId"), if_given("materialTitle")),
                             .form = Form::Json, .timeout_s = kImportTimeoutS};
// Takes an optional `filename` where the other two imports take an optional `materialTitle`.
constexpr Row kImportGoogleDoc{.name = "import_google_doc", .method = "POST", .path = "/documents/import/google",
                               .args = {text("url"), text("moduleId"), opt_text("filename")},
                               .body = fields(always("url"), always("moduleId"), if_given("filename")),
                               .form = Form::Json, .timeout_s = kImportTimeoutS};
constexpr Row kImportYoutube{.name = "import_youtube", .method = "POST", .path = "/youtube",
                             .args = {text("url"), text("moduleId"), opt_text("materialTitle")},
                             .body = fields(always("url"), always("moduleId"), if_given("materialTitle")),
                             .form = Form::Json, .timeout_s = kImportTimeoutS};

// `materialTitle` is an argument but not a field: it reaches the body only through the hook, and
// only together with a replacement. In create_upload the title is an ordinary field and is sent
// whenever it is given.
constexpr Row kCommitStaging{
    .name = "commit_staging", .method = "POST", .path = "/documents/staging/commit",
    .args = {text("key"), text("filename"), text("moduleId"), opt_text("fingerprint"), opt_text("replaces"),
             opt_boolean("allowDuplicate"), opt_text("materialTitle")},
    .body = fields(always("key"), always("filename"), always("moduleId"), if_given("fingerprint")),
    .form = Form::Json, .hooks = {.body = with_title_and_replace_options}};
// The staging key travels in the query here, whereas commit_staging sends it in the body.
constexpr Row kDiscardStaging{.name = "discard_staging", .method = "DELETE", .path = "/documents/staging?key={key}",
                              .args = {text("key")}, .form = Form::SendCheck};

constexpr Row kGetAnnotations{.name = "get_annotations", .path = "/documents/{docId}/annotations",
                              .args = {text("docId")}, .form = Form::Json};
// `annotations` is declared as any value, so this row sets no shape for it and places it in the
// body under the same name.
constexpr Row kPutAnnotations{.name = "put_annotations", .method = "PUT", .path = "/documents/{docId}/annotations",
                              .args = {text("docId"), any_value("annotations")},
                              .body = fields(always("annotations")), .form = Form::SendCheck};

// Seconds, used by the outline and commit rows only; staging, reading and preparing a textbook
// keep the default.
constexpr std::uint32_t kTextbookTimeoutS = 600;
// The content type is a constant of the row and not an argument, so a caller cannot stage a
// textbook under another type.
constexpr Row kTextbookStage{.name = "textbook_stage", .method = "POST", .path = "/courses/{courseId}/textbook/staging",
                             .args = {text("courseId"), text("filename")},
                             .body = fields(always("filename"), constant("contentType", "application/pdf")),
                             .form = Form::Json};
// `courseId` goes into the path and is not repeated in the body. The caller must already hold a
// `stagingKey`, which textbook_commit asks for as well.
constexpr Row kTextbookOutline{.name = "textbook_outline", .method = "POST",
                               .path = "/courses/{courseId}/textbook/outline",
                               .args = {text("courseId"), text("stagingKey"), text("filename")},
                               .body = fields(always("stagingKey"), always("filename")), .form = Form::Json,
                               .timeout_s = kTextbookTimeoutS};
constexpr Row kTextbookCommit{.name = "textbook_commit", .method = "POST", .path = "/courses/{courseId}/textbook/commit",
                              .args = {text("courseId"), text("stagingKey"), text("textbookTitle"),
                                       any_value("selections")},
                              .body = fields(always("stagingKey"), always("textbookTitle"), always("selections")),
                              .form = Form::Json, .timeout_s = kTextbookTimeoutS};
constexpr Row kTextbookGet{.name = "textbook_get", .path = "/courses/{courseId}/textbook", .args = {text("courseId")},
                           .form = Form::Json};
// Addressed by module, while the other textbook rows go by course. A `language` that is missing or
// empty is left out of the body.
constexpr Row kTextbookPrepare{.name = "textbook_prepare", .method = "POST",
                               .path = "/modules/{moduleId}/textbook/prepare",
                               .args = {text("moduleId"), opt_text("language")},
                               .body = fields(if_non_empty("language")), .form = Form::Json};

// A row has no effect until it is listed here. row_command takes it as a template argument, which
// is why the rows are constexpr. Entries are kept in alphabetical order of the command name, with
// the five handlers of their own sorted in among the rows.
constexpr CommandDef kDocumentCommands[] = {
    row_command<kCommitStaging>(),
    row_command<kCompleteUpload>(),
    {"convert_office", Mode::Async, convert_office},
    row_command<kCreateUpload>(),
    row_command<kDiscardStaging>(),
    row_command<kDocumentRemovalImpact>(),
    row_command<kDocumentStatus>(),
    {"download_offline", Mode::Async, download_offline},
    row_command<kGetAnnotations>(),
    row_command<kImportGoogleDoc>(),
    row_command<kImportQuizlet>(),
    row_command<kImportYoutube>(),
    row_command<kKeepNearDuplicate>(),
    row_command<kPutAnnotations>(),
    {"put_upload", Mode::Async, put_upload},
    {"recent_materials", Mode::Async, recent_materials},
    row_command<kTextbookCommit>(),
    row_command<kTextbookGet>(),
    row_command<kTextbookOutline>(),
    row_command<kTextbookPrepare>(),
    {"textbook_put", Mode::Async, textbook_put},
    row_command<kTextbookStage>(),
};

}  // namespace

// The span points at a constant with static storage, so callers may keep it for the life of the
// program.
std::span<const CommandDef> document_commands() { return kDocumentCommands; }

}  // namespace tw::documents
