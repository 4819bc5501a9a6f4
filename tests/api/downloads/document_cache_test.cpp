// cache_document and cache_document_preview against the fake service and a real database: recorded
// copies answered offline, one download for concurrent calls, refused ids, failures that keep what
// was there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "db/caches.hpp"
#include "db/scope.hpp"
#include "download_fixture.hpp"

namespace tw::downloads {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using nlohmann::json;


// The tests look at both results of a call, the file in files() and the row in doc_cache, because
// a copy is answered offline only through its row.
class DocumentCache : public DownloadTest {
 protected:
  // The service hands out /storage/doc-ID as the document's address.
  void serve_document(const std::string& id, const std::string& bytes, Reply storage = Reply()) {
    // The encoded id is used for both routes, so ids with spaces or percent signs still match the
    // path that arrives.
    std::string name = "doc-" + percent_encode(id);
    svc.on("GET", "/documents/" + percent_encode(id) + "/download-url", Reply::json(200, {{"url", storage_url(name)}}));
    // The body and the type of the given reply are overwritten; a caller uses it just for pacing
    // or a cut-off. The neutral type says nothing about the format, so the extensions seen below
    // come from the documents table.
    storage.body = bytes;
    storage.content_type = "application/octet-stream";
    svc.on("GET", "/storage/" + name, storage);
  }
  // Ordered by id, so a comparison with a literal list does not depend on the order of insertion.
  std::vector<std::vector<std::string>> records() { return rows("SELECT doc_id, local_path FROM doc_cache ORDER BY doc_id"); }
};

// The file is named after the id, with an extension from the row: 'n' has "NOTES.PDF" and no mime
// type and gives pdf in lower case, 'm' has a name without extension and falls back to audio/mpeg,
// giving mp3, and an id without a row gets bin.
TEST_F(DocumentCache, DownloadsRecordsAndThenAnswersOffline) {
  exec("INSERT INTO documents (id, filename, mime) VALUES ('1234', 'Week 3.pdf', 'application/pdf'), "
       "('n', 'NOTES.PDF', NULL), ('m', 'plain', 'audio/mpeg')");
  const std::string bytes = pattern_bytes(700'000);
  struct Case {
    std::string id, file;
  } cases[] = {{"1234", "1234.pdf"}, {"n", "n.pdf"}, {"m", "m.mp3"}, {"no-row", "no-row.bin"}};
  for (const auto& c : cases) {
    serve_document(c.id, bytes);
    auto path = call("cache_document", {{"docId", c.id}});
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, (files() / c.file).string());
    EXPECT_EQ(sha_hex(read_file(files() / c.file)), sha_hex(bytes));
    struct stat info {};
    ASSERT_EQ(::stat((files() / c.file).c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions together with the set-id and
    // sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0600u);  // the user's alone, whatever the umask
  }
  EXPECT_EQ(records().size(), 4u);
  auto keyed = progress_events();
  ASSERT_FALSE(keyed.empty());
  EXPECT_EQ(keyed.front().payload["key"], "1234");

  svc.clear_requests();
  // The recorded document is answered without a request. Id 77 has no record and has to try the
  // network, and its error proves that the service really is out of reach.
  set_api_base_url("http://127.0.0.1:9");  // offline
  EXPECT_EQ(outcome(call("cache_document", {{"docId", "1234"}})), "ok " + json((files() / "1234.pdf").string()).dump());
  EXPECT_TRUE(svc.requests().empty());
  EXPECT_EQ(outcome(call("cache_document", {{"docId", "77"}})), std::string("err ") + kNetwork);
}

TEST_F(DocumentCache, ConcurrentCallsMakeOneDownload) {
  const std::string bytes = pattern_bytes(2'000'000);
  // The paced body keeps the first download running long enough for the second call to arrive in
  // the middle of it.
  serve_document("9", bytes, Reply().paced(4, std::chrono::milliseconds(100)));
  auto a = same_answer_twice_at_once("cache_document", {{"docId", "9"}});
  // The second call does not even ask for an address, so the waiting begins before the first
  // request and not just around the file transfer.
  EXPECT_EQ(svc.requests_to("GET", "/documents/9/download-url").size(), 1u);
  EXPECT_EQ(svc.requests_to("GET", "/storage/doc-9").size(), 1u);
  EXPECT_EQ(sha_hex(read_file(a.get<std::string>())), sha_hex(bytes));
}

// The id becomes part of a file name, so separators, a colon and a NUL byte are refused: "a/b"
// would name a file in another folder. The length 3 is given because a literal would otherwise end
// at its NUL. A number fails earlier, when the arguments are read, with another message.
TEST_F(DocumentCache, RefusedIdsSendNothingAndWriteNothing) {
  for (const std::string& id : std::vector<std::string>{"a/b", "a\\b", "c:d", std::string("x\0y", 3)})
    EXPECT_EQ(outcome(call("cache_document", {{"docId", id}})), "err invalid document id") << id;
  EXPECT_EQ(outcome(call("cache_document", {{"docId", 5}})),
            "err invalid args `docId` for command `cache_document`: invalid type: integer `5`, expected a string");
  EXPECT_TRUE(svc.requests().empty());
  EXPECT_TRUE(fs::is_empty(files()));
  EXPECT_TRUE(records().empty());
}

TEST_F(DocumentCache, FailuresKeepTheOlderCopyAndItsRecord) {
  exec("INSERT INTO documents (id, filename, mime) VALUES ('5', 'a.pdf', NULL)");
  write_file(files() / "5.pdf", "older copy");
  // A record whose file is missing is not an answer, so each call below downloads again. The
  // target is 5.pdf, where an unrecorded older copy lies.
  ASSERT_TRUE(db::doc_cache_set_path("5", (files() / "gone.pdf").string()));  // its file was deleted

  // 1,000 of 50,000 bytes arrive. They must not reach 5.pdf, and the record must still hold its
  // old path.
  serve_document("5", pattern_bytes(50'000), Reply().cut_off_after(1000));
  EXPECT_FALSE(call("cache_document", {{"docId", "5"}}));
  EXPECT_EQ(read_file(files() / "5.pdf"), "older copy");
  EXPECT_EQ(records(), (std::vector<std::vector<std::string>>{{"5", (files() / "gone.pdf").string()}}));

  svc.on("GET", "/storage/doc-5", Reply::text(404, "no"));
  EXPECT_EQ(outcome(call("cache_document", {{"docId", "5"}})), "err download failed (404)");
  // All three answers have status 200, so the shape has to be checked: a null, a url that is a
  // number and an array give the same error instead of a failure inside the JSON access.
  for (json answer : {json(nullptr), json{{"url", 5}}, json::array()}) {
    svc.on("GET", "/documents/5/download-url", Reply::json(200, answer));
    EXPECT_EQ(outcome(call("cache_document", {{"docId", "5"}})), "err no url in download-url response") << answer;
  }
  EXPECT_EQ(read_file(files() / "5.pdf"), "older copy");
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(DocumentCache, IdIsEncodedInThePathOnly) {
  serve_document("a b%", "x");
  auto path = call("cache_document", {{"docId", "a b%"}});
  ASSERT_TRUE(path) << path.error();
  // The first request is the one for the address. The URL carries the encoded id, while the file
  // below keeps the space and the percent sign as they are.
  EXPECT_EQ(svc.requests().front().target, "/documents/a%20b%25/download-url");
  EXPECT_EQ(*path, (files() / "a b%.bin").string());
}

TEST_F(DocumentCache, NoDatabaseAndAScopeChangedMidway) {
  // The file on disk does not help without a database: the call fails before it sends anything.
  write_file(files() / "3.bin", "x");
  db::reset_db_for_test();
  EXPECT_EQ(outcome(call("cache_document", {{"docId", "3"}})), "err db not initialised");
  EXPECT_TRUE(svc.requests().empty());

  open_guest();
  serve_document("3", "fresh");
  // The user changes while the document downloads: its copy is not recorded in the next database.
  svc.on("GET", "/storage/doc-3", [&](const test::Recorded&) {
    // Runs while the client waits for the storage reply, so the scope changes after the call began
    // and before the copy could be recorded.
    EXPECT_TRUE(db::open_scope_db("other"));
    return Reply::text(200, "fresh");
  });
  auto path = call("cache_document", {{"docId", "3"}});
  ASSERT_TRUE(path) << path.error();
  // The call itself still succeeds with a path; a row here would put one user's document in
  // another's list.
  EXPECT_TRUE(records().empty());
}

// ---- previews -----------------------------------------------------------------------------------

class Previews : public DownloadTest {
 protected:
  fs::path previews() const { return files() / "previews"; }
  // The url is filled in here, so a test gives just the kind and the mime type. Ids go into the
  // paths unencoded, which is enough for the digits used below.
  void serve_preview(const std::string& id, json answer, Reply storage = Reply::text(200, "preview bytes")) {
    answer["url"] = storage_url("p" + id);
    svc.on("GET", "/documents/" + id + "/preview", Reply::json(200, answer));
    svc.on("GET", "/storage/p" + id, std::move(storage));
  }
  json answer_for(std::string kind, std::string mime, std::string file) {
    return {{"kind", kind}, {"mime", mime}, {"path", (previews() / file).string()}};
  }
};

// Signs, spaces and letters are refused before any request. Leading zeros are allowed and kept, as
// "0042" shows below.
TEST_F(Previews, IdsMustBeDigits) {
  for (std::string id : {"", "12a", "-5", "1 2", "a/b"})
    EXPECT_EQ(outcome(call("cache_document_preview", {{"docId", id}})), "err invalid document id") << id;
  EXPECT_TRUE(svc.requests().empty());
}

// On the first call the mime type is reported as the service gave it, even where the extension
// differs: an SVG type is stored as .png. The kind decides for pdf whatever the type says, and an
// image without a type counts as image/png.
TEST_F(Previews, StoredByKindAndMimeAndAnsweredFromDisk) {
  serve_preview("0042", {{"kind", "image"}, {"mime", "image/svg+xml"}});
  EXPECT_EQ(*call("cache_document_preview", {{"docId", "0042"}}), answer_for("image", "image/svg+xml", "0042.png"));
  EXPECT_EQ(read_file(previews() / "0042.png"), "preview bytes");
  EXPECT_EQ(progress_events().front().payload["key"], "preview:0042");

  serve_preview("7", {{"kind", "pdf"}, {"mime", "application/octet-stream"}});
  EXPECT_EQ(*call("cache_document_preview", {{"docId", "7"}}), answer_for("pdf", "application/octet-stream", "7.pdf"));
  serve_preview("8", {{"kind", "image"}});
  EXPECT_EQ(*call("cache_document_preview", {{"docId", "8"}}), answer_for("image", "image/png", "8.png"));
  serve_preview("9", {{"kind", "image"}, {"mime", "image/webp"}});
  EXPECT_EQ(*call("cache_document_preview", {{"docId", "9"}}), answer_for("image", "image/webp", "9.webp"));

  svc.clear_requests();
  set_api_base_url("http://127.0.0.1:9");
  // From disk only the extension is left to go by, so 0042 now answers image/png instead of the
  // SVG type, and 7 answers application/pdf.
  EXPECT_EQ(*call("cache_document_preview", {{"docId", "0042"}}), answer_for("image", "image/png", "0042.png"));
  EXPECT_EQ(*call("cache_document_preview", {{"docId", "7"}}), answer_for("pdf", "application/pdf", "7.pdf"));
  // Id 9 now has both a .pdf and a .webp file.
  write_file(previews() / "9.pdf", "both");  // the table's order: pdf first
  EXPECT_EQ(*call("cache_document_preview", {{"docId", "9"}}), answer_for("pdf", "application/pdf", "9.pdf"));
  EXPECT_TRUE(svc.requests().empty());
  EXPECT_EQ(outcome(call("cache_document_preview", {{"docId", "10"}})), std::string("err ") + kNetwork);
}

// An answer without a usable preview is a success with kind "none", not an error. The second and
// fourth cases carry a url, and it is not fetched, as a failed download would have given an error.
// A refused download of a real preview is an error.
TEST_F(Previews, NoPreviewAndFailedDownloadsStoreNothing) {
  struct Case {
    json answer;
  } cases[] = {{json::array()}, {{{"kind", "none"}, {"url", "http://x/"}}}, {{{"kind", "pdf"}, {"url", ""}}}, {{{"url", "http://x/"}}}};
  for (const auto& c : cases) {
    svc.on("GET", "/documents/1/preview", Reply::json(200, c.answer));
    EXPECT_EQ(outcome(call("cache_document_preview", {{"docId", "1"}})), R"(ok {"kind":"none"})") << c.answer;
  }
  serve_preview("2", {{"kind", "pdf"}}, Reply::text(403, "no"));
  EXPECT_EQ(outcome(call("cache_document_preview", {{"docId", "2"}})), "err download failed (403)");
  EXPECT_FALSE(fs::exists(previews() / "2.pdf"));
}

TEST_F(Previews, ConcurrentCallsMakeOneDownload) {
  serve_preview("5", {{"kind", "pdf"}}, Reply::text(200, pattern_bytes(400'000)).paced(4, std::chrono::milliseconds(100)));
  (void)same_answer_twice_at_once("cache_document_preview", {{"docId", "5"}});
  EXPECT_EQ(svc.requests_to("GET", "/storage/p5").size(), 1u);
  // The pattern depends on its length alone, so a second call gives the same bytes to compare
  // with.
  EXPECT_EQ(sha_hex(read_file(previews() / "5.pdf")), sha_hex(pattern_bytes(400'000)));
}

}  // namespace
}  // namespace tw::downloads
