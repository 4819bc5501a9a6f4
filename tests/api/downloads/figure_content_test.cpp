// cache_figure and document_content: files named by key, texts kept in doc_cache, answered offline.
#include <gtest/gtest.h>

#include "db/scope.hpp"
#include "download_fixture.hpp"

namespace tw::downloads {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using nlohmann::json;

// Runs the figure cache and document text commands by name against the fake service and checks the
// reply, the requests that went out and what was left on disk or in the database. Figures tests
// look at files in the guest's figures folder, Content tests at rows of doc_cache. Most cases call
// once with a route in place, then again with the service out of reach or its request log cleared,
// so a second answer can only come from the store. The name below is the SHA-256 of "abc" plus an
// extension.
constexpr const char* kAbcName = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.webp";

class Figures : public DownloadTest {
 protected:
  fs::path figures() const { return files() / "figures"; }
};

TEST_F(Figures, DownloadedOnceByKeyAndAnsweredAfterwards) {
  svc.on("GET", "/storage/f1", Reply::text(200, "\x89PNG bytes", "image/png"));
  const std::string path = (figures() / kAbcName).string();
  EXPECT_EQ(outcome(call("cache_figure", {{"key", "abc"}, {"url", storage_url("f1")}})), "ok " + json(path).dump());
  EXPECT_EQ(read_file(path), "\x89PNG bytes");
  // A figure download stays silent: it emits no file-download-progress event.
  EXPECT_TRUE(progress_events().empty());
  // Another address, no address, an unreachable one: the cached file answers without a request.
  for (std::string url : {storage_url("other"), std::string(), std::string("http://127.0.0.1:9/x")})
    EXPECT_EQ(outcome(call("cache_figure", {{"key", "abc"}, {"url", url}})), "ok " + json(path).dump());
  // The first call made the one request; the three later URLs were never contacted, so a cached
  // key makes the address irrelevant.
  EXPECT_EQ(svc.requests().size(), 1u);

  // Keys are case-sensitive: "ABC" hashes to another name, so it downloads again and the folder
  // ends with two files.
  svc.on("GET", "/storage/f2", Reply::text(200, "other"));
  ASSERT_TRUE(call("cache_figure", {{"key", "ABC"}, {"url", storage_url("f2")}}));
  EXPECT_EQ(std::distance(fs::directory_iterator(figures()), fs::directory_iterator()), 2);
}

TEST_F(Figures, OfflineMissingAndFailedDownloads) {
  // With no URL and no cached file the call fails before the figures folder is created.
  EXPECT_EQ(outcome(call("cache_figure", {{"key", "abc"}, {"url", ""}})), "err figure not cached (offline)");
  EXPECT_FALSE(fs::exists(figures()));
  svc.on("GET", "/storage/gone", Reply::text(404, "no"));
  EXPECT_EQ(outcome(call("cache_figure", {{"key", "abc"}, {"url", storage_url("gone")}})), "err figure download failed (404)");
  // The error reply's body must not land under the final name, or later calls would take it for
  // the figure.
  EXPECT_FALSE(fs::exists(figures() / kAbcName));
  EXPECT_EQ(outcome(call("cache_figure", {{"url", ""}})),
            "err invalid args `key` for command `cache_figure`: command cache_figure missing required key key");
  write_file(figures() / kAbcName, "");  // an empty file counts as cached
  EXPECT_EQ(outcome(call("cache_figure", {{"key", "abc"}, {"url", ""}})), "ok " + json((figures() / kAbcName).string()).dump());
}

TEST_F(Figures, ConcurrentCallsMakeOneDownload) {
  // The slow reply keeps the first download running while the second call arrives, so the second
  // has to join it.
  svc.on("GET", "/storage/slow", Reply::text(200, pattern_bytes(300'000)).paced(3, std::chrono::milliseconds(100)));
  (void)same_answer_twice_at_once("cache_figure", {{"key", "k"}, {"url", storage_url("slow")}});
  EXPECT_EQ(svc.requests_to("GET", "/storage/slow").size(), 1u);
}

class Content : public DownloadTest {
 protected:
  std::vector<std::vector<std::string>> stored() { return rows("SELECT doc_id, local_path, content_text FROM doc_cache ORDER BY doc_id"); }
};

TEST_F(Content, FetchedOnceThenAnsweredFromTheStore) {
  // Both rows exist without usable text: one has none, the other only whitespace, which counts as
  // none. The local_path must survive the later update.
  exec("INSERT INTO doc_cache (doc_id, local_path) VALUES ('a/b c', '/f/x.pdf'), ('w', NULL)");
  exec("UPDATE doc_cache SET content_text = ' \n' WHERE doc_id = 'w'");
  // The id is percent-encoded into a single path segment, so its slash cannot split the route.
  svc.on("GET", "/documents/a%2Fb%20c/content", Reply::text(200, " {\"pages\":[]}\n"));
  svc.on("GET", "/documents/w/content", Reply::text(200, "fresh"));
  svc.on("GET", "/documents//content", Reply::text(200, "empty id"));
  EXPECT_EQ(outcome(call("document_content", {{"docId", "a/b c"}})), "ok " + json(" {\"pages\":[]}\n").dump());
  EXPECT_EQ(outcome(call("document_content", {{"docId", "w"}})), R"(ok "fresh")");
  EXPECT_EQ(outcome(call("document_content", {{"docId", ""}})), R"(ok "empty id")");
  EXPECT_EQ(stored(), (std::vector<std::vector<std::string>>{
                          {"", "NULL", "empty id"}, {"a/b c", "/f/x.pdf", " {\"pages\":[]}\n"}, {"w", "NULL", "fresh"}}));

  svc.clear_requests();
  // Nothing answers at this address: a known id still succeeds from the store, an unknown one
  // shows the network error.
  set_api_base_url("http://127.0.0.1:9");
  EXPECT_EQ(outcome(call("document_content", {{"docId", "a/b c"}})), "ok " + json(" {\"pages\":[]}\n").dump());
  EXPECT_TRUE(svc.requests().empty());
  EXPECT_EQ(outcome(call("document_content", {{"docId", "new"}})), std::string("err ") + kNetwork);
}

TEST_F(Content, BlankAnswersErrorsAndNoDatabaseStoreNothing) {
  // A blank text is handed to the caller unchanged but not stored.
  svc.on("GET", "/documents/b/content", Reply::text(200, " \t"));
  EXPECT_EQ(outcome(call("document_content", {{"docId", "b"}})), R"(ok " \t")");
  svc.on("GET", "/documents/e/content", Reply::json(403, {{"error", {{"code", "forbidden"}, {"message", "no"}}}}));
  EXPECT_EQ(outcome(call("document_content", {{"docId", "e"}})), "err [forbidden] no (403)");
  EXPECT_TRUE(stored().empty());

  // The user changes while the text is on its way: it is answered but stored nowhere.
  svc.on("GET", "/documents/s/content", [&](const test::Recorded&) {
    EXPECT_TRUE(db::open_scope_db("other"));
    return Reply::text(200, "text");
  });
  EXPECT_EQ(outcome(call("document_content", {{"docId", "s"}})), R"(ok "text")");
  EXPECT_TRUE(stored().empty());

  // Without a database the call fails before it sends a request.
  db::reset_db_for_test();
  svc.clear_requests();
  EXPECT_EQ(outcome(call("document_content", {{"docId", "b"}})), "err db not initialised");
  EXPECT_TRUE(svc.requests().empty());
}

}  // namespace
}  // namespace tw::downloads
