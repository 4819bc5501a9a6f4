// Every thin command of the area: arguments → method, target and body bytes; canned reply → answer.
#include <gtest/gtest.h>

#include <set>

#include "documents_fixture.hpp"
#include "support/service_commands.hpp"

namespace tw::documents::testing {
namespace {

// The commands with logic of their own have tests of their own.
std::vector<CommandDef> row_commands() {
  // A command missing from this set is treated as a row; one with logic of its own has to be
  // listed here.
  const std::set<std::string_view> own{"put_upload", "convert_office", "textbook_put", "recent_materials",
                                       "download_offline"};
  std::vector<CommandDef> rows;
  for (const auto& d : document_commands())
    if (!own.contains(d.name)) rows.push_back(d);
  return rows;
}

// Used both as the canned reply and as the expected answer, which shows that the document passes
// through unchanged.
const json kDoc = {{"id", "d1"}, {"upload", {{"method", "PUT"}, {"url", "u"}, {"headers", json::object()}}}};

// For a wrong type the reason describes the value found; for a missing key it names the command
// and the key once more.
std::string arg_error(const std::string& command, const std::string& key, const std::string& reason) {
  return "err invalid args `" + key + "` for command `" + command + "`: " + reason;
}

TEST_F(DocumentsTest, EveryRowSendsItsRequestAndAnswersTheReply) {
  // Rules for create_upload: an empty moduleId or "replaces" is left out and so is a null
  // language, but an empty materialTitle is sent. allowDuplicate is sent only when true and only
  // without a non-empty "replaces": with "old" and true, the body holds just "replaces". The
  // string "true" is refused, not converted.
  const json upload = {{"filename", "a.pdf"}, {"mime", "application/pdf"}, {"moduleId", "m1"}};
  auto with = [](json base, const json& more) {
    // The base is taken by value, so "upload" and "staging" stay as they are for the cases that
    // follow.
    base.update(more);
    return base;
  };
  const auto ok = Reply::json(200, {{"ok", true}});
  // Replies are read alike by most rows. A blank 200 answers null. An error gives its code in
  // brackets, if there is one, then the trimmed message and the status: " broke " with code boom
  // and status 500 becomes "[boom] broke (500)". With neither code nor message the text is
  // "request failed". discard_staging and put_annotations answer null even when a successful reply
  // is not JSON.
  const std::string answered = R"(ok {"ok":true})";
  const json staging = {{"key", "k"}, {"filename", "f.pdf"}, {"moduleId", "m"}};
  // Each case holds the command, its arguments, the expected method, target and body, the canned
  // reply and the expected answer. An empty method marks arguments that are refused, so nothing is
  // sent. Bodies are compared as text; their keys are in alphabetical order because nlohmann's
  // json sorts them. Ids are percent-encoded byte by byte, so "a b/é" becomes a%20b%2F%C3%A9,
  // while letters, digits and -_.~ stay. An empty id leaves an empty path segment.
  // import_google_doc does not pass on a materialTitle, though the other two imports do, even when
  // it is empty.
  std::vector<test::SentCase> cases = {
      {"create_upload", with(upload, {{"fingerprint", " fp "}}), "POST", "/documents",
       R"({"filename":"a.pdf","fingerprint":" fp ","mime":"application/pdf","moduleId":"m1"})", Reply::json(201, kDoc),
       "ok " + kDoc.dump()},
      {"create_upload",
       with(upload, {{"moduleId", ""}, {"materialTitle", ""}, {"materialId", "x"}, {"materialKind", "pdf"},
                     {"language", nullptr}, {"replaces", ""}, {"allowDuplicate", true}}),
       "POST", "/documents",
       R"({"allowDuplicate":true,"filename":"a.pdf","materialId":"x","materialKind":"pdf","materialTitle":"","mime":"application/pdf"})",
       ok, answered},
      {"create_upload", with(upload, {{"replaces", "old"}, {"allowDuplicate", true}, {"language", "de"}}), "POST",
       "/documents", R"({"filename":"a.pdf","language":"de","mime":"application/pdf","moduleId":"m1","replaces":"old"})",
       Reply::text(200, " \n"), "ok null"},
      {"create_upload", with(upload, {{"allowDuplicate", "true"}}), "", "", "", ok,
       arg_error("create_upload", "allowDuplicate", "invalid type: string \"true\", expected a boolean")},
      {"create_upload", with(upload, {{"allowDuplicate", false}}), "POST", "/documents",
       R"({"filename":"a.pdf","mime":"application/pdf","moduleId":"m1"})",
       Reply::json(409, {{"error", {{"code", "duplicate_document"}, {"message", "dup"}}}}), "err duplicate_document:{}"},
      {"complete_upload", {{"docId", "a b/é"}}, "POST", "/documents/a%20b%2F%C3%A9/complete", "", ok, answered},
      {"document_status", {{"docId", ""}}, "GET", "/documents/", "", Reply::text(200, ""), "ok null"},
      {"keep_near_duplicate", {{"docId", "A-z_0.~"}}, "POST", "/documents/A-z_0.~/near-duplicate/keep", "", ok, answered},
      {"document_removal_impact", {{"id", "d1"}, {"docId", "x"}}, "GET", "/documents/d1/removal-impact", "",
       Reply::json(500, {{"error", {{"code", "boom"}, {"message", " broke "}}}}), "err [boom] broke (500)"},
      {"document_removal_impact", {{"docId", "d1"}}, "", "", "", ok,
       arg_error("document_removal_impact", "id", "command document_removal_impact missing required key id")},
      {"import_quizlet", {{"url", " https://q/1 "}, {"moduleId", "m"}, {"materialTitle", nullptr}}, "POST", "/quizlet",
       R"({"moduleId":"m","url":" https://q/1 "})", ok, answered},
      {"import_youtube", {{"url", "y"}, {"moduleId", "m"}, {"materialTitle", ""}}, "POST", "/youtube",
       R"({"materialTitle":"","moduleId":"m","url":"y"})", ok, answered},
      {"import_google_doc", {{"url", "g"}, {"moduleId", "m"}, {"materialTitle", "t"}, {"filename", "n.doc"}}, "POST",
       "/documents/import/google", R"({"filename":"n.doc","moduleId":"m","url":"g"})", ok, answered},
      {"import_quizlet", {{"url", "q"}, {"moduleId", "m"}, {"materialTitle", 5}}, "", "", "", ok,
       arg_error("import_quizlet", "materialTitle", "invalid type: integer `5`, expected a string")},
      {"commit_staging", with(staging, {{"replaces", "r"}, {"allowDuplicate", true}, {"materialTitle", " T "}}), "POST",
       "/documents/staging/commit",
       R"({"filename":"f.pdf","key":"k","materialTitle":" T ","moduleId":"m","replaces":"r"})", ok, answered},
      {"commit_staging", with(staging, {{"replaces", "r"}, {"materialTitle", " \u3000\n"}, {"fingerprint", ""}}), "POST",
       "/documents/staging/commit", R"({"filename":"f.pdf","fingerprint":"","key":"k","moduleId":"m","replaces":"r"})",
       ok, answered},
      {"commit_staging", with(staging, {{"replaces", ""}, {"allowDuplicate", true}, {"materialTitle", "T"}}), "POST",
       "/documents/staging/commit", R"({"allowDuplicate":true,"filename":"f.pdf","key":"k","moduleId":"m"})", ok,
       answered},
      {"commit_staging", with(staging, {{"materialTitle", "T"}, {"allowDuplicate", nullptr}}), "POST",
       "/documents/staging/commit", R"({"filename":"f.pdf","key":"k","moduleId":"m"})", Reply::text(200, ""), "ok null"},
      {"discard_staging", {{"key", "a b/+é"}}, "DELETE", "/documents/staging?key=a%20b%2F%2B%C3%A9", "",
       Reply::text(200, "not json"), "ok null"},
      {"discard_staging", {{"key", ""}}, "DELETE", "/documents/staging?key=", "", Reply::json(404, {}),
       "err request failed (404)"},
      {"get_annotations", {{"docId", "a/b"}}, "GET", "/documents/a%2Fb/annotations", "", Reply::text(200, ""), "ok null"},
      {"put_annotations", {{"docId", "d"}, {"annotations", nullptr}}, "PUT", "/documents/d/annotations",
       R"({"annotations":null})", Reply::text(200, "<html>"), "ok null"},
      {"put_annotations", {{"docId", "d"}, {"annotations", {{{"p", 1}}, 2}}}, "PUT", "/documents/d/annotations",
       R"({"annotations":[{"p":1},2]})", Reply::json(403, {{"error", {{"message", "no"}}}}), "err no (403)"},
      {"put_annotations", {{"docId", "d"}}, "", "", "", ok,
       arg_error("put_annotations", "annotations", "command put_annotations missing required key annotations")},
      {"textbook_stage", {{"courseId", "a/b c"}, {"filename", ""}}, "POST", "/courses/a%2Fb%20c/textbook/staging",
       R"({"contentType":"application/pdf","filename":""})", ok, answered},
      {"textbook_outline", {{"courseId", "c"}, {"stagingKey", "s"}, {"filename", "b.pdf"}}, "POST",
       "/courses/c/textbook/outline", R"({"filename":"b.pdf","stagingKey":"s"})", ok, answered},
      {"textbook_commit", {{"courseId", ""}, {"stagingKey", "s"}, {"textbookTitle", ""}, {"selections", nullptr}}, "POST",
       "/courses//textbook/commit", R"({"selections":null,"stagingKey":"s","textbookTitle":""})", ok, answered},
      {"textbook_commit", {{"courseId", "c"}, {"stagingKey", "s"}, {"textbookTitle", "T"}}, "", "", "", ok,
       arg_error("textbook_commit", "selections", "command textbook_commit missing required key selections")},
      {"textbook_get", {{"courseId", "a/b c"}}, "GET", "/courses/a%2Fb%20c/textbook", "", ok, answered},
      {"textbook_prepare", {{"moduleId", "é"}, {"language", "de"}}, "POST", "/modules/%C3%A9/textbook/prepare",
       R"({"language":"de"})", ok, answered},
      {"textbook_prepare", {{"moduleId", "m"}, {"language", ""}}, "POST", "/modules/m/textbook/prepare", "{}", ok,
       answered},
      {"textbook_prepare", {{"moduleId", "m"}, {"language", 5}}, "", "", "", ok,
       arg_error("textbook_prepare", "language", "invalid type: integer `5`, expected a string")},
  };
  const auto rows = row_commands();
  // The last argument gives the Authorization value expected for a command; here it is the
  // fixture's token for all of them.
  test::expect_sent_cases(svc, rows, cases, [](std::string_view) { return std::optional<std::string>("Bearer tok-1"); });
}

TEST_F(DocumentsTest, RowsOfflineAnswerTheNetworkText) {
  test::point_api_at_closed_port();
  // One GET, one PUT and one POST: these rows keep no stored copy to fall back on, so the caller
  // sees the network text, unlike recent_materials at offset 0.
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"get_annotations", {{"docId", "d"}}},
           {"put_annotations", {{"docId", "d"}, {"annotations", json::array()}}},
           {"import_youtube", {{"url", "y"}, {"moduleId", "m"}}}})
    EXPECT_EQ(run(command, args), std::string("err ") + kNetwork) << command;
}

}  // namespace
}  // namespace tw::documents::testing
