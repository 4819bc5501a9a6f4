/*
 * Checks that the database guard serialises its holders, and that the key-value store and the
 * artifact and document caches report failures as returned values instead of throwing. With no
 * database open the calls give an error, so the tests open the guest database before the steps
 * that should succeed. Lookups return an optional inside a result: the outer layer tells whether
 * the query worked, the inner one whether something was found. Raw SQL through exec and rows
 * prepares or inspects the tables behind these functions.
 */
#include <atomic>
#include <stdexcept>
#include <thread>

#include "db/caches.hpp"
#include "db/kv.hpp"
#include "db_fixture.hpp"
#include "json/json.hpp"

namespace tw::db::testing {
namespace {

class GuardKv : public DbTest {};

TEST_F(GuardKv, EverythingSaysNotInitialisedBeforeAnOpen) {
  EXPECT_EQ(db_guard().error(), "db not initialised");
  EXPECT_EQ(kv_get("k").error(), "db not initialised");
  EXPECT_EQ(kv_set("k", "v").error(), "db not initialised");
  EXPECT_EQ(kv_delete("k").error(), "db not initialised");
  EXPECT_EQ(artifact_cache_get("quiz", "s").error(), "db not initialised");
  EXPECT_EQ(artifact_cache_put("quiz", "s", "m", "{}", std::nullopt).error(), "db not initialised");
  EXPECT_EQ(doc_cache_path("d").error(), "db not initialised");
  EXPECT_EQ(doc_cache_set_path("d", "/p").error(), "db not initialised");
}

TEST_F(GuardKv, ValuesRoundTripAndReplace) {
  open_guest();
  // The star unwraps the result, so a key that was not stored is a success holding no value, not
  // an error.
  EXPECT_EQ(*kv_get("never"), std::nullopt);
  ASSERT_TRUE(kv_set("k", "1"));
  ASSERT_TRUE(kv_set("k", "2"));
  EXPECT_EQ(*kv_get("k"), std::optional<std::string>("2"));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM kv WHERE key = 'k'")[0][0], "1");
  // An empty value must come back as an empty string, distinct from nullopt, and control bytes,
  // UTF-8 and newlines must survive unchanged.
  for (std::string v : {std::string(), std::string("{\"a\":[1,2]}"), std::string("tok\x01\xc3\xa9 \n")}) {
    ASSERT_TRUE(kv_set("notifications.cursor", v));
    EXPECT_EQ(*kv_get("notifications.cursor"), std::optional<std::string>(v));
  }
  ASSERT_TRUE(kv_delete("k"));
  // Deleting a key that is already gone still succeeds.
  ASSERT_TRUE(kv_delete("k"));
  EXPECT_EQ(*kv_get("k"), std::nullopt);
}

TEST_F(GuardKv, NonTextValueIsADatabaseError) {
  open_guest();
  // SQLite does not convert a blob stored in a TEXT column, so the read meets a Blob where it
  // expects text.
  exec("INSERT INTO kv (key, value) VALUES ('n', X'00')");
  EXPECT_EQ(kv_get("n").error(), "Invalid column type Blob at index: 0, name: value");
}

TEST_F(GuardKv, ConcurrentHoldersNeverInterleave) {
  open_guest();
  exec("CREATE TABLE pair (a INTEGER, b INTEGER); INSERT INTO pair VALUES (0, 0)");
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // The guard lives until the end of the iteration, which keeps the read and both updates
        // under one hold.
        auto g = db_guard();
        ASSERT_TRUE(g);
        // Two statements under one hold: another thread must never see a half-done update.
        auto before = rows_on(g->conn(), "SELECT a, b FROM pair");
        if (before[0][0] != before[0][1]) ++torn;
        ASSERT_TRUE(g->conn().exec("UPDATE pair SET a = a + 1"));
        ASSERT_TRUE(g->conn().exec("UPDATE pair SET b = b + 1"));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(torn.load(), 0);
  // 8 threads times 50 rounds add 1 to both columns, hence 400.
  EXPECT_EQ(rows("SELECT a, b FROM pair")[0], (std::vector<std::string>{"400", "400"}));
}

TEST_F(GuardKv, HolderThatThrowsPoisonsTheGuardForGood) {
  open_guest();
  // The exception has to unwind past g to poison the guard, yet be caught inside the thread, since
  // one escaping a thread function ends the process.
  std::thread([] {
    try {
      auto g = db_guard();
      ASSERT_TRUE(g);
      throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
  }).join();
  EXPECT_EQ(db_guard().error(), "db lock poisoned");
  EXPECT_EQ(kv_set("k", "v").error(), "db lock poisoned");
  EXPECT_EQ(open_scope_db(kGuestScope).error(), "db lock poisoned");
  EXPECT_EQ(purge_user_scope().error(), "db lock poisoned");
  EXPECT_TRUE(std::filesystem::exists(scope_db(kGuestScope)));  // the purge touched nothing
}

TEST_F(GuardKv, ArtifactCacheKeepsMediaPathUnlessGiven) {
  open_guest();
  EXPECT_EQ(*artifact_cache_get("video", "s1"), std::nullopt);
  ASSERT_TRUE(artifact_cache_put("video", "s1", "m1", "{\"v\":1}", "/media/p.mp4"));
  // nullopt means "keep the stored path", while content and module id are replaced.
  ASSERT_TRUE(artifact_cache_put("video", "s1", "m2", "{\"v\":2}", std::nullopt));
  auto got = *artifact_cache_get("video", "s1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->content, "{\"v\":2}");
  EXPECT_EQ(got->media_path, std::optional<std::string>("/media/p.mp4"));
  EXPECT_EQ(rows("SELECT module_id FROM artifact_cache")[0][0], "m2");

  // An empty string counts as a given path and overwrites the old one, unlike nullopt.
  ASSERT_TRUE(artifact_cache_put("video", "s1", "m2", "{}", ""));
  EXPECT_EQ((*artifact_cache_get("video", "s1"))->media_path, std::optional<std::string>(""));
  // The same set id under another kind is its own row.
  EXPECT_EQ(*artifact_cache_get("podcast", "s1"), std::nullopt);
  ASSERT_TRUE(artifact_cache_put("podcast", "s1", "m", "[]", std::nullopt));
  EXPECT_EQ((*artifact_cache_get("podcast", "s1"))->media_path, std::nullopt);
  // A row without content reads as absent.
  exec("INSERT INTO artifact_cache (kind, set_id, module_id, media_path) VALUES ('notes', 'n', 'm', '/x')");
  EXPECT_EQ(*artifact_cache_get("notes", "n"), std::nullopt);
}

TEST_F(GuardKv, DocCachePathLeavesCachedTextAlone) {
  open_guest();
  exec("INSERT INTO doc_cache (doc_id, content_text) VALUES ('d1', 'text')");
  // A row with a NULL path and a missing row give the same answer.
  EXPECT_EQ(*doc_cache_path("d1"), std::nullopt);
  EXPECT_EQ(*doc_cache_path("nope"), std::nullopt);
  ASSERT_TRUE(doc_cache_set_path("d1", "/a.pdf"));
  ASSERT_TRUE(doc_cache_set_path("d1", "/b.pdf"));
  EXPECT_EQ(*doc_cache_path("d1"), std::optional<std::string>("/b.pdf"));
  EXPECT_EQ(rows("SELECT content_text FROM doc_cache")[0][0], "text");
}

TEST_F(GuardKv, ArtifactJsonIsStoredCompactAndFailuresAreQuiet) {
  cache_artifact_json("quiz", "s", "m", nlohmann::json::object());  // no database: nothing happens
  open_guest();
  ASSERT_TRUE(artifact_cache_put("podcast", "p", "m0", "{}", "/media/p.mp3"));
  cache_artifact_json("podcast", "p", "m1", {{"b", {1, 2}}, {"a", "x y"}});
  // Object keys are stored sorted, so n precedes title, and the media path set earlier survives
  // because this call supplies none.
  cache_artifact_json("podcast", "p", "m2", {{"title", "é"}, {"n", 2.5}});
  EXPECT_EQ(rows("SELECT kind, set_id, module_id, content, media_path FROM artifact_cache"),
            (std::vector<std::vector<std::string>>{{"podcast", "p", "m2", R"({"n":2.5,"title":"é"})", "/media/p.mp3"}}));
}

TEST_F(GuardKv, DocCachePathIsNotRecordedAfterTheScopeMoved) {
  open_guest();
  auto generation = scope_generation();
  EXPECT_EQ(*doc_cache_set_path_if_scope("d", "/a", generation), true);
  ASSERT_TRUE(open_scope_db("other"));
  // Opening another scope made the saved generation stale. The refused write is a success holding
  // false, so callers must check the value as well as the result.
  EXPECT_EQ(*doc_cache_set_path_if_scope("d", "/b", generation), false);
  EXPECT_EQ(*doc_cache_path("d"), std::nullopt);
}

}  // namespace
}  // namespace tw::db::testing
