// Uploading one found file against the fake service: the create body, the storage request with the
// descriptor's headers only, the completion, and every early answer with the requests it leaves out.
#include "auto_import/found_upload.hpp"
#include "json/json.hpp"

#include <gtest/gtest.h>

#include "core/encoding.hpp"
#include "core/globals.hpp"
#include "net/tokens.hpp"
#include "support/fake_service.hpp"
#include "support/private_credentials.hpp"
#include "test_files.hpp"

namespace tw::auto_import {
namespace {

using tw::test::Reply;
using tw::test::FakeService;

constexpr const char* kBytes = "%PDF-1.4 the file's own bytes";

using test_files::sha_of;

// Runs upload_found_file against a local service. A test registers replies for up to three steps,
// create, storage and completion, then reads the outcome as one line from answer() and the
// requests that were really sent from svc.
class FoundUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    tw::test::use_private_credentials();
    set_api_base_url(svc.base_url());
    // The create request must later carry this token as "Bearer tok", while the storage request
    // must not carry it.
    ASSERT_TRUE(net::store_access_token("tok"));
    test_files::write_bytes(folder / "Week 1.pdf", kBytes);
  }

  // A job for the file as it was chosen: `bytes` is what it then held.
  UploadJob job(std::string ext = "pdf", std::string_view bytes = kBytes) const {
    // The fingerprint comes from the argument, not from the disk, so a test that rewrites the file
    // must pass the new bytes as well. The path and name stay "Week 1.pdf" whatever ext says.
    return {(folder / "Week 1.pdf").string(), "Week 1.pdf", std::move(ext), sha_of(bytes), "m1", std::nullopt};
  }
  // A null upload leaves the key out of the reply altogether, which is how the "no upload" case is
  // made.
  nlohmann::json created(const std::string& id, nlohmann::json upload) const {
    nlohmann::json reply{{"id", id}};
    if (!upload.is_null()) reply["upload"] = std::move(upload);
    return reply;
  }
  // Names no method, and the upload then uses PUT; cases that need another method build their own
  // descriptor.
  nlohmann::json descriptor(nlohmann::json headers = nlohmann::json::object()) const {
    return {{"url", svc.base_url() + "/storage/f1"}, {"headers", std::move(headers)}};
  }
  static Reply duplicate() { return Reply::json(409, {{"error", {{"code", "duplicate_document"}, {"details", {{"id", "d"}}}}}}); }

  // Folds the outcomes into one comparable line: "err " and the message, "id " with the document
  // id and the fingerprint, or "duplicate " and the fingerprint when the result has no document
  // id.
  std::string answer(const UploadJob& upload_job, const std::optional<std::string>& language = std::nullopt) {
    auto result = upload_found_file(upload_job, language);
    if (!result) return "err " + result.error();
    return (result->document_id ? "id " + *result->document_id : std::string("duplicate")) + " " + result->sha256;
  }
  std::size_t count(const std::string& method, const std::string& path) { return svc.requests_to(method, path).size(); }

  FakeService svc;
  test_files::TempFolder folder;
};

TEST_F(FoundUpload, CreatesSendsTheBytesAndCompletes) {
  // The slash in the id has to be escaped in the completion path, giving doc%2F1, or it would
  // split into two path segments. The header x-size has a number for its value, so it is expected
  // to be left out of the storage request.
  svc.on("POST", "/documents", Reply::json(200, created("doc/1", descriptor({{"x-goog-meta", "a"}, {"x-size", 5}}))));
  svc.on("PUT", "/storage/f1", Reply::empty(200));
  svc.on("POST", "/documents/doc%2F1/complete", Reply::json(200, {{"ok", true}}));
  EXPECT_EQ(answer(job(), "fr"), "id doc/1 " + sha_of(kBytes));

  const auto create = svc.requests_to("POST", "/documents");
  ASSERT_EQ(create.size(), 1u);
  // Compares the whole body, so an extra member fails the test too. The title is the file name
  // without its extension.
  EXPECT_EQ(create[0].json(), (nlohmann::json{{"filename", "Week 1.pdf"},
                                    {"mime", "application/pdf"},
                                    {"moduleId", "m1"},
                                    {"materialTitle", "Week 1"},
                                    {"fingerprint", "sha256:" + sha_of(kBytes)},
                                    {"origin", "auto_import"},
                                    {"language", "fr"}}));
  EXPECT_EQ(create[0].header("Authorization"), "Bearer tok");
  const auto put = svc.requests_to("PUT", "/storage/f1");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].body, kBytes);
  EXPECT_EQ(put[0].header("x-goog-meta"), "a");
  EXPECT_FALSE(put[0].header("x-size"));
  EXPECT_FALSE(put[0].header("Authorization"));
  EXPECT_FALSE(put[0].header("X-App-Channel"));
  EXPECT_EQ(count("POST", "/documents/doc%2F1/complete"), 1u);
}

TEST_F(FoundUpload, CreateBodyByJob) {
  struct Case {
    std::string ext;
    std::optional<std::string> syllabus_title;
    std::optional<std::string> language;
    nlohmann::json expected_part;      // members that must be present with these values
    std::vector<std::string> absent;
  };
  // The type is looked up by the job's ext with exact case, so "PDF" falls back to
  // application/octet-stream. An empty language is left out just like an absent one. A syllabus
  // title replaces the title taken from the file name and sends materialKind in place of origin.
  const Case cases[] = {
      {"PDF", std::nullopt, "", {{"mime", "application/octet-stream"}, {"origin", "auto_import"}}, {"language", "materialKind"}},
      {"docx", "BIO 101 Syllabus", std::nullopt,
       {{"mime", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"materialKind", "syllabus"},
        {"materialTitle", "BIO 101 Syllabus"}},
       {"origin", "language"}},
      {"pptx", std::nullopt, "de",
       {{"mime", "application/vnd.openxmlformats-officedocument.presentationml.presentation"}, {"language", "de"}},
       {"materialKind"}},
  };
  // A duplicate answer ends the upload at the first request, so the body can be checked without
  // replies for storage or completion.
  svc.on("POST", "/documents", duplicate());
  for (const auto& c : cases) {
    svc.clear_requests();
    auto upload_job = job(c.ext);
    upload_job.syllabus_title = c.syllabus_title;
    EXPECT_EQ(answer(upload_job, c.language), "duplicate " + sha_of(kBytes));
    const auto sent = svc.requests_to("POST", "/documents");
    ASSERT_EQ(sent.size(), 1u);
    const nlohmann::json body = sent[0].json();
    for (const auto& [key, value] : c.expected_part.items()) EXPECT_EQ(body[key], value) << c.ext << " " << key;
    for (const auto& key : c.absent) EXPECT_FALSE(body.contains(key)) << c.ext << " " << key;
    EXPECT_EQ(svc.requests().size(), 1u) << "a duplicate at creation sends nothing else";
  }
}

TEST_F(FoundUpload, AnswersAndTheRequestsTheyLeaveOut) {
  struct Case {
    std::string name;
    Reply create;
    Reply storage;
    Reply complete;
    std::string expected;
    std::size_t puts, completions;
  };
  const std::string sha = sha_of(kBytes);
  // The counts show where each answer stops the upload: a refused storage request prevents the
  // completion, and a reply without a usable id, url or method prevents even the storage request.
  // A duplicate reported at completion still counts as a duplicate, though the bytes have been
  // sent by then.
  const Case cases[] = {
      {"storage refused", Reply::json(200, created("d1", descriptor())), Reply::empty(403), Reply::empty(200),
       "err storage upload failed (403)", 1, 0},
      {"duplicate at completion", Reply::json(200, created("d1", descriptor())), Reply::empty(200), duplicate(),
       "duplicate " + sha, 1, 1},
      {"completion fails", Reply::json(200, created("d1", descriptor())), Reply::empty(200),
       Reply::json(500, {{"error", {{"code", "boom"}, {"message", "down"}}}}),
       R"(err api_error:{"code":"boom","details":null,"message":"down","status":500})", 1, 1},
      {"no id, upload present", Reply::json(200, nlohmann::json{{"upload", descriptor()}}), Reply::empty(200), Reply::empty(200),
       "err no id", 0, 0},
      {"id not a text", Reply::json(200, nlohmann::json{{"id", 7}, {"upload", descriptor()}}), Reply::empty(200),
       Reply::empty(200), "err no id", 0, 0},
      {"no upload", Reply::json(200, created("d1", nullptr)), Reply::empty(200), Reply::empty(200),
       "err no upload url", 0, 0},
      {"bad method", Reply::json(200, created("d1", nlohmann::json{{"url", svc.base_url() + "/storage/f1"}, {"method", "P T"}})),
       Reply::empty(200), Reply::empty(200), "err invalid HTTP method", 0, 0},
  };
  for (const auto& c : cases) {
    // Requests are cleared so that the counts below belong to this case alone; the three replies
    // are then set anew.
    svc.clear_requests();
    svc.on("POST", "/documents", c.create);
    svc.on("PUT", "/storage/f1", c.storage);
    svc.on("POST", "/documents/d1/complete", c.complete);
    EXPECT_EQ(answer(job()), c.expected) << c.name;
    EXPECT_EQ(count("PUT", "/storage/f1"), c.puts) << c.name;
    EXPECT_EQ(count("POST", "/documents/d1/complete"), c.completions) << c.name;
  }
}

TEST_F(FoundUpload, DescriptorMethodIsUsed) {
  svc.on("POST", "/documents", Reply::json(200, created("d1", nlohmann::json{{"url", svc.base_url() + "/storage/f1"}, {"method", "POST"}})));
  svc.on("POST", "/storage/f1", Reply::empty(201));
  svc.on("POST", "/documents/d1/complete", Reply::empty(200));
  EXPECT_EQ(answer(job()), "id d1 " + sha_of(kBytes));
  EXPECT_EQ(count("POST", "/storage/f1"), 1u);
}

TEST_F(FoundUpload, SizeLimitAndUnreadableFilesSendNothing) {
  svc.on("POST", "/documents", duplicate());
  // The limit is inclusive: a file of exactly UPLOAD_MAX_BYTES reaches the create request, and one
  // byte more is refused before it.
  const std::string at_limit(UPLOAD_MAX_BYTES, 'x');
  test_files::write_bytes(folder / "Week 1.pdf", at_limit);
  EXPECT_EQ(answer(job("pdf", at_limit)), "duplicate " + sha_of(at_limit));
  EXPECT_EQ(svc.requests().size(), 1u);

  svc.clear_requests();
  test_files::write_bytes(folder / "Week 1.pdf", at_limit + "x");
  // The job's fingerprint matches the enlarged file, so size is the only reason left for the
  // refusal.
  EXPECT_EQ(answer(job("pdf", at_limit + "x")), "err too large");
  auto missing = job();
  missing.path = (folder / "gone.pdf").string();
  EXPECT_EQ(answer(missing), "err No such file or directory (os error 2)");
  EXPECT_TRUE(svc.requests().empty());
}

TEST(UploadNames, StemAndMime) {
  // Only the last extension goes, so "a.tar.pdf" gives "a.tar". A name that starts with its only
  // dot is kept whole, a directory part is dropped, and "name." loses its bare dot.
  const std::pair<std::string, std::string> stems[] = {
      {"notes.pdf", "notes"}, {"a.tar.pdf", "a.tar"}, {".pdf", ".pdf"}, {"README", "README"},
      {"..", ".."},           {"", ""},                {"dir/x.pdf", "x"}, {"name.", "name"},
  };
  for (const auto& [name, stem] : stems) EXPECT_EQ(name_stem(name), stem) << name;
  EXPECT_EQ(upload_mime("Pdf"), "application/octet-stream");
  EXPECT_EQ(upload_mime("txt"), "application/octet-stream");
}

}  // namespace
}  // namespace tw::auto_import
