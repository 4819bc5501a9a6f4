/*
 * Runs the library sync and the quiz score push against a local fake service, then checks the
 * requests it received and the rows and keys left in the database. A sync fetches
 * `/onboarding/sync` and `/sync/delta`, stores both together with their tag and cursor, and posts
 * the grades and scores marked pending. The tests share the guest scope's database and one access
 * token, and replies have to be registered before the call that needs them. The last test drives
 * the separate `twcall` program through the same exchange.
 */
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <thread>

#include "command_fixture.hpp"
#include "core/runtime.hpp"
#include "db/kv.hpp"
#include "db/library_sync.hpp"
#include "db/quiz_push.hpp"
#include "net/tokens.hpp"
#include "support/fake_service.hpp"
#include "support/private_credentials.hpp"
#include "support/program_path.hpp"

namespace tw::db::testing {
namespace {

using nlohmann::json;
using test::Recorded;
using test::Reply;
using Rows = std::vector<std::vector<std::string>>;

// `call` runs a command by name and gives its result as JSON text, or `error: ` and the message.
// For `sync_library`, "true" means that something new was stored and "false" that nothing was.
class Sync : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    test::use_private_credentials();
    set_api_base_url(svc.base_url());
    // The first sync after this sends no tag. Without the reset, a sync run by an earlier test in
    // the same process would change what the next test sees.
    reset_sync_started_for_test();
    open_guest();
    // Stored last, after the private credentials are set up; it is the `Bearer tok` that the
    // requests carry.
    ASSERT_TRUE(net::store_access_token("tok"));
  }
  void TearDown() override {
    // `record_quiz_score` pushes in the background, and such a push must end before the database
    // and `svc` go away.
    wait_blocking_idle(10000);
    CommandTest::TearDown();
  }

  // Returns the query strings in the order of the requests, so comparing the whole list also
  // checks how many were made.
  std::vector<std::string> queries_to(const std::string& path) {
    std::vector<std::string> out;
    for (auto& r : svc.requests_to("GET", path)) out.push_back(r.query);
    return out;
  }

  test::FakeService svc;
};

// Course "12" has the all-digit id of a service course and "local-x" that of a local one, which
// reconciliation treats differently.
const json kSnapshot = json::parse(R"({"courses":[{"id":"12","title":"Biology","code":"BIO 101","credits":3,
    "meetings":[{"day":"Mon"}],"termId":7},{"id":"local-x","title":"Mine"}],"terms":[{"id":7,"name":"Fall"}]})");
// The attempt time is in milliseconds since the epoch: 1735689600000 is 2025-01-01 00:00:00 UTC.
const json kDelta = json::parse(R"({"cursor":"c2","modules":[{"id":"m1","courseId":"12","title":"Cells","position":1}],
    "documents":[{"id":"d1","moduleId":"m1","materialId":"mat","filename":"cells.pdf"}],
    "quizzes":[{"moduleId":"m1","id":"q1","questionCount":10,"name":"Cells quiz"}],
    "cardProgress":[{"cardId":"k1","setId":"f1","mastered":true,"easeFactor":2.6,"intervalDays":3}],
    "quizScores":[{"setId":"q1","moduleId":"m1","bestPct":85,"attemptedAt":1735689600000}]})");

TEST_F(Sync, SnapshotTagIsSentFromTheSecondRunOn) {
  // A tag left from before must not be sent on the first run, which has to fetch the whole
  // snapshot even if the service would answer 304.
  ASSERT_TRUE(kv_set("etag./onboarding/sync", "\"stale\""));
  svc.on("GET", "/onboarding/sync", Reply::json(200, kSnapshot).with_header("ETag", "W/\"v1\""));
  svc.on("GET", "/sync/delta", Reply::json(200, kDelta));
  EXPECT_EQ(call("sync_library"), "true");
  auto first = svc.requests_to("GET", "/onboarding/sync");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].header("If-None-Match"), std::nullopt);
  EXPECT_EQ(first[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(first[0].header("Content-Type"), "application/json");
  EXPECT_EQ(first[0].header("X-App-Channel"), std::nullopt);
  EXPECT_EQ(first[0].header("X-App-Version"), std::nullopt);
  EXPECT_EQ(*kv_get("etag./onboarding/sync"), std::optional<std::string>("W/\"v1\""));
  EXPECT_EQ(*kv_get("terms.list"), std::optional<std::string>(R"([{"id":7,"name":"Fall"}])"));
  EXPECT_EQ(*kv_get("sync.cursor"), std::optional<std::string>("c2"));
  // `position` is the course's place in the snapshot, 0 and 1 here. Fields the snapshot omits
  // become NULL, and the numeric term id is stored as text.
  EXPECT_EQ(rows("SELECT id, code, credits, meetings, term_id, position FROM courses ORDER BY id"),
            (Rows{{"12", "BIO 101", "3", R"([{"day":"Mon"}])", "7", "0"}, {"local-x", "NULL", "NULL", "NULL", "NULL", "1"}}));

  svc.on("GET", "/onboarding/sync", Reply::empty(304));
  svc.on("GET", "/sync/delta", Reply::empty(304));
  EXPECT_EQ(call("sync_library"), "false");
  auto second = svc.requests_to("GET", "/onboarding/sync");
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[1].header("If-None-Match"), "W/\"v1\"");
  // A new database asks from its initial cursor "0"; the second run asks from the "c2" that the
  // first delta returned.
  EXPECT_EQ(queries_to("/sync/delta"), (std::vector<std::string>{"since=0", "since=c2"}));
}

TEST_F(Sync, NothingNewStillPushesGradesAndScores) {
  // The blank in the card id shows that ids are percent-encoded in the path: `c 1` is posted to
  // `c%201`.
  exec("INSERT INTO card_progress (card_id, set_id, mastered, pending) VALUES ('c 1', 's', 1, 1)");
  exec("INSERT INTO quiz_scores (set_id, module_id, best_pct, pending) VALUES ('q', 'm', 70, 1)");
  svc.on("GET", "/onboarding/sync", Reply::empty(304));
  svc.on("GET", "/sync/delta", Reply::empty(304));
  svc.on("POST", "/flashcards/cards/c%201/grade", Reply::json(200, json::object()));
  svc.on("POST", "/quiz-scores", Reply::json(200, json::object()));
  // Still "false": pushing local changes does not count as receiving something new.
  EXPECT_EQ(call("sync_library"), "false");
  auto grade = svc.requests_to("POST", "/flashcards/cards/c%201/grade");
  ASSERT_EQ(grade.size(), 1u);
  // The values not set by the insert are the column defaults, such as 2.5 for the ease factor. The
  // keys are in alphabetical order because nlohmann::json sorts object members.
  EXPECT_EQ(grade[0].body, R"({"dueAt":0,"easeFactor":2.5,"intervalDays":0,"mastered":true,"repetitions":0,"setId":"s"})");
  EXPECT_EQ(svc.requests_to("POST", "/quiz-scores").size(), 1u);
  EXPECT_EQ(rows("SELECT pending FROM card_progress"), (Rows{{"0"}}));
  EXPECT_EQ(rows("SELECT pending FROM quiz_scores"), (Rows{{"0"}}));
  EXPECT_EQ(*kv_get("sync.cursor"), std::optional<std::string>("0"));
}

TEST_F(Sync, GoneCursorAsksFromZeroAndCursorIsEncoded) {
  // Sent raw, the `&` would end the `since` parameter after "a"; encoded, the cursor becomes
  // `a%26b%20c`.
  ASSERT_TRUE(kv_set("sync.cursor", "a&b c"));
  svc.on("GET", "/onboarding/sync", Reply::empty(304));
  svc.on("GET", "/sync/delta", [](const Recorded& r) {
    // 410 means that the service no longer knows the cursor. The same run then asks again from 0
    // and stores the new cursor, so the user sees no error.
    return r.query == "since=0" ? Reply::json(200, {{"cursor", "fresh"}}) : Reply::empty(410);
  });
  EXPECT_EQ(call("sync_library"), "true");
  EXPECT_EQ(queries_to("/sync/delta"), (std::vector<std::string>{"since=a%26b%20c", "since=0"}));
  EXPECT_EQ(*kv_get("sync.cursor"), std::optional<std::string>("fresh"));
}

TEST_F(Sync, UnauthorisedSnapshotRefreshesOnce) {
  ASSERT_TRUE(net::store_refresh_token("r"));
  // The two replies are served in turn: the 401 to the first request and the 304 to the retry with
  // the new token.
  svc.on("GET", "/onboarding/sync", {Reply::json(401, {{"error", {{"code", "unauthorized"}}}}), Reply::empty(304)});
  svc.on("POST", "/auth/refresh", Reply::json(200, {{"accessToken", "new"}}));
  svc.on("GET", "/sync/delta", Reply::empty(304));
  EXPECT_EQ(call("sync_library"), "false");
  auto snaps = svc.requests_to("GET", "/onboarding/sync");
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(snaps[1].header("Authorization"), "Bearer new");
  EXPECT_EQ(svc.requests_to("POST", "/auth/refresh").size(), 1u);
}

TEST_F(Sync, FailuresReportTheirTexts) {
  // Nothing is expected to listen on port 1, so the connection is refused and the general network
  // text is reported. Plain http is accepted for this loopback address, in contrast to the host
  // name below.
  set_api_base_url("http://127.0.0.1:1");
  EXPECT_EQ(call("sync_library"), "error: [network] No internet connection. Please check your connection and try again.");
  set_api_base_url("http://example.invalid");
  EXPECT_EQ(call("sync_library"),
            "error: refused to send a request over an insecure connection: the API base URL must use https");
  set_api_base_url(svc.base_url());
  svc.on("GET", "/onboarding/sync", Reply::json(200, kSnapshot).with_header("ETag", "\"v2\""));
  // The snapshot has already arrived when the delta fails, so this shows that nothing is written
  // until both replies are in.
  svc.on("GET", "/sync/delta", Reply::json(500, {{"error", {{"code", "boom"}, {"message", "Down"}}}}));
  EXPECT_EQ(call("sync_library"), "error: [boom] Down (500)");
  // Neither the courses nor the tag that describes them were stored.
  EXPECT_TRUE(rows("SELECT id FROM courses").empty());
  EXPECT_EQ(*kv_get("etag./onboarding/sync"), std::nullopt);
  // A 200 reply with the wrong shape fails too, and the reader's own message reaches the caller.
  svc.on("GET", "/sync/delta", Reply::text(200, "[]"));
  EXPECT_EQ(call("sync_library").rfind("error: invalid type: sequence, expected struct LibDelta", 0), 0u);
}

TEST_F(Sync, SecondGradeFailureLeavesOnlyThatCardPending) {
  exec("INSERT INTO card_progress (card_id, set_id, pending) VALUES ('a', 's', 1), ('b', 's', 1), ('c', 's', 1)");
  svc.on("GET", "/onboarding/sync", Reply::empty(304));
  svc.on("GET", "/sync/delta", Reply::empty(304));
  // Only card b fails. Card c has to be posted all the same, and the sync as a whole still
  // succeeds.
  for (const char* card : {"a", "c"}) svc.on("POST", std::string("/flashcards/cards/") + card + "/grade", Reply::json(200, json::object()));
  svc.on("POST", "/flashcards/cards/b/grade", Reply::json(500, json::object()));
  EXPECT_EQ(call("sync_library"), "false");
  EXPECT_EQ(rows("SELECT card_id, pending FROM card_progress ORDER BY card_id"), (Rows{{"a", "0"}, {"b", "1"}, {"c", "0"}}));
}

TEST_F(Sync, GradeMadeWhileTheFirstWasInFlightStaysPending) {
  exec("INSERT INTO card_progress (card_id, set_id, interval_days, pending) VALUES ('k', 's', 1, 1)");
  svc.on("GET", "/onboarding/sync", Reply::empty(304));
  svc.on("GET", "/sync/delta", Reply::empty(304));
  // The handler takes the database lock, so a push that held it while waiting for the reply would
  // get stuck here.
  svc.on("POST", "/flashcards/cards/k/grade", [](const Recorded&) {
    // The user grades the card again while the first grade's request is under way.
    auto g = db_guard();
    (void)g->conn().exec("UPDATE card_progress SET interval_days = 6, pending = 1 WHERE card_id = 'k'");
    return Reply::json(200, json::object());
  });
  EXPECT_EQ(call("sync_library"), "false");
  // The flag is cleared only if the row still holds what was sent. The interval went from 1 to 6
  // meanwhile, so the card stays pending and the newer grade is not lost.
  EXPECT_EQ(rows("SELECT interval_days, pending FROM card_progress"), (Rows{{"6", "1"}}));
}

TEST_F(Sync, DatabaseErrorRollsBackSnapshotTagDeltaAndCursor) {
  ASSERT_TRUE(kv_set("sync.cursor", "old"));
  exec("INSERT INTO courses (id, title) VALUES ('99', 'Stays')");
  // The trigger refuses the delta's card progress, so the error comes while the fetched data is
  // being stored, not before.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON card_progress BEGIN SELECT RAISE(ABORT, 'refused'); END");
  svc.on("GET", "/onboarding/sync", Reply::json(200, kSnapshot).with_header("ETag", "\"v3\""));
  svc.on("GET", "/sync/delta", Reply::json(200, kDelta));
  EXPECT_EQ(call("sync_library"), "error: refused");
  // Course 99 has a service id that the snapshot lacks, so a committed snapshot would have deleted
  // it. Its presence, with no 12 beside it, shows that the course changes were rolled back.
  EXPECT_EQ(rows("SELECT id FROM courses"), (Rows{{"99"}}));
  EXPECT_TRUE(rows("SELECT id FROM modules").empty());
  EXPECT_EQ(*kv_get("etag./onboarding/sync"), std::nullopt);
  EXPECT_EQ(*kv_get("terms.list"), std::nullopt);
  EXPECT_EQ(*kv_get("sync.cursor"), std::optional<std::string>("old"));
}

TEST_F(Sync, CourseReconciliationDeletesOnlyServiceIdsMissingFromTheSnapshot) {
  // Only ids made up wholly of digits belong to the service. Of these, 12 is in the snapshot and
  // stays, while 34 is not and goes; "abc", "7x" and the empty id count as local and are kept.
  exec("INSERT INTO courses (id, title) VALUES ('12', 'a'), ('abc', 'b'), ('', 'c'), ('7x', 'd'), ('34', 'e')");
  svc.on("GET", "/onboarding/sync", Reply::json(200, {{"courses", {{{"id", "12"}, {"title", "A"}}}}}));
  svc.on("GET", "/sync/delta", Reply::empty(304));
  EXPECT_EQ(call("sync_library"), "true");
  EXPECT_EQ(rows("SELECT id FROM courses ORDER BY id"), (Rows{{""}, {"12"}, {"7x"}, {"abc"}}));
  EXPECT_EQ(*kv_get("terms.list"), std::nullopt);  // no `terms`: untouched
}

TEST_F(Sync, ConcurrentSyncsPostEachGradeOnce) {
  exec("INSERT INTO card_progress (card_id, set_id, pending) VALUES ('a', 's', 1), ('b', 's', 1)");
  svc.on("GET", "/onboarding/sync", Reply::empty(304));
  svc.on("GET", "/sync/delta", Reply::empty(304));
  for (const char* card : {"a", "b"})
    svc.on("POST", std::string("/flashcards/cards/") + card + "/grade",
           Reply::json(200, json::object()).after(std::chrono::milliseconds(150)));
  // The delayed grade replies make the two runs overlap; without the delay one could finish before
  // the other began, and a double post would go unnoticed.
  std::thread other([&] { EXPECT_TRUE(run_library_sync()); });
  EXPECT_TRUE(run_library_sync());
  other.join();
  EXPECT_EQ(svc.requests_to("POST", "/flashcards/cards/a/grade").size(), 1u);
  EXPECT_EQ(svc.requests_to("POST", "/flashcards/cards/b/grade").size(), 1u);
}

// Uses the same service and token but mostly calls the push directly, so these tests need no
// snapshot or delta replies.
class QuizPush : public Sync {};

TEST_F(QuizPush, SendsAtMost500AndTheRestNextTime) {
  {
    // The inner block ends the transaction and releases the database lock before the push, which
    // needs the lock itself.
    auto g = db_guard();
    auto tx = Transaction::begin(g->conn());
    // 501 rows are one more than a single request may carry. Only the first has a readable date;
    // the others test the fallback.
    for (int i = 0; i < 501; ++i)
      ASSERT_TRUE(g->conn().execute("INSERT INTO quiz_scores (set_id, module_id, best_pct, taken_at, pending) VALUES "
                                    "(?1, 'm', 50, ?2, 1)",
                                    fmt::format("s{}", i), i == 0 ? "2025-01-01 00:00:00" : "not a date"));
    ASSERT_TRUE(tx->commit());
  }
  svc.on("POST", "/quiz-scores", Reply::json(200, json::object()));
  push_pending_quiz_scores();
  auto sent = svc.requests_to("POST", "/quiz-scores");
  ASSERT_EQ(sent.size(), 1u);
  auto body = sent[0].json();
  ASSERT_EQ(body["scores"].size(), 500u);
  // The stored UTC text 2025-01-01 00:00:00 is sent as milliseconds since the epoch, 1735689600
  // seconds times 1000.
  EXPECT_EQ(sent[0].body.rfind(R"({"scores":[{"attemptedAt":1735689600000,"bestPct":50,"moduleId":"m","setId":"s0"},{)", 0), 0u)
      << sent[0].body.substr(0, 100);
  // Only the 500 scores that were sent are cleared; 501 less 500 leaves one for the next call.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM quiz_scores WHERE pending = 1")[0][0], "1");
  push_pending_quiz_scores();
  sent = svc.requests_to("POST", "/quiz-scores");
  ASSERT_EQ(sent.size(), 2u);
  // A date that cannot be read is sent as 0, so the score still goes out.
  EXPECT_EQ(sent[1].json()["scores"][0]["attemptedAt"], 0);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM quiz_scores WHERE pending = 1")[0][0], "0");
  push_pending_quiz_scores();
  EXPECT_EQ(svc.requests_to("POST", "/quiz-scores").size(), 2u);  // nothing pending: no request
}

TEST_F(QuizPush, ScoreRaisedInFlightStaysPendingAndFailuresClearNothing) {
  exec("INSERT INTO quiz_scores (set_id, module_id, best_pct, pending) VALUES ('up', 'm', 70, 1), ('same', 'm', 60, 1)");
  // Raises one of the two scores after the request was built, so that the value sent, 70, is out
  // of date when the reply comes.
  svc.on("POST", "/quiz-scores", [](const Recorded&) {
    auto g = db_guard();
    (void)g->conn().exec("UPDATE quiz_scores SET best_pct = 90 WHERE set_id = 'up'");
    return Reply::json(200, json::object());
  });
  push_pending_quiz_scores();
  // Each score is compared with what was sent: "same" still has 60 and is cleared, while "up" now
  // has 90 and must be sent again.
  EXPECT_EQ(rows("SELECT set_id, pending FROM quiz_scores ORDER BY set_id"), (Rows{{"same", "0"}, {"up", "1"}}));
  svc.on("POST", "/quiz-scores", Reply::json(500, json::object()));
  push_pending_quiz_scores();
  // "up" is the only score still pending, so it comes first in the second request, with its new
  // value.
  EXPECT_EQ(svc.requests_to("POST", "/quiz-scores")[1].json()["scores"][0]["bestPct"], 90);
  EXPECT_EQ(rows("SELECT pending FROM quiz_scores WHERE set_id = 'up'")[0][0], "1");
}

TEST_F(QuizPush, SecondPushWhileOneRunsReturnsAtOnce) {
  exec("INSERT INTO quiz_scores (set_id, module_id, best_pct, pending) VALUES ('q', 'm', 70, 1)");
  svc.on("POST", "/quiz-scores", Reply::json(200, json::object()).after(std::chrono::milliseconds(500)));
  std::thread first([] { push_pending_quiz_scores(); });
  // Waits until the first push has its request under way; otherwise the second call could become
  // the one that sends.
  ASSERT_TRUE(svc.wait_for_requests(1));
  auto start = std::chrono::steady_clock::now();
  push_pending_quiz_scores();
  // The first push is held for 500 milliseconds, so returning in under 400 shows that the second
  // did not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  first.join();
  EXPECT_EQ(svc.requests_to("POST", "/quiz-scores").size(), 1u);
}

TEST_F(QuizPush, RecordingStoresBestAndPushesInTheBackground) {
  // The failing service keeps the rows pending, so the stored state can be checked after the
  // background pushes end.
  svc.on("POST", "/quiz-scores", Reply::json(500, json::object()));
  EXPECT_EQ(call("record_quiz_score", {{"moduleId", "m"}, {"setId", "s"}, {"pct", 70}}), "null");
  EXPECT_EQ(call("record_quiz_score", {{"moduleId", "other"}, {"setId", "s"}, {"pct", 60}}), "null");
  EXPECT_EQ(call("record_quiz_score", {{"moduleId", "m"}, {"setId", "big"}, {"pct", 150}}), "null");
  ASSERT_TRUE(wait_blocking_idle(10000));
  // A set has one row, which keeps the best score: 60 from another module changes neither the 70
  // nor its module. 150 is stored unclamped. `taken_at` holds the current time, so only its
  // presence is checked.
  EXPECT_EQ(rows("SELECT set_id, module_id, best_pct, pending, taken_at IS NOT NULL FROM quiz_scores ORDER BY set_id"),
            (Rows{{"big", "m", "150", "1", "1"}, {"s", "m", "70", "1", "1"}}));
  // The exact number depends on timing, because a push that finds another one running returns
  // without sending.
  EXPECT_GE(svc.requests_to("POST", "/quiz-scores").size(), 1u);
  svc.on("POST", "/quiz-scores", Reply::json(200, json::object()));
  // 90 beats the stored 70, so the row is updated, and this time the push succeeds and clears the
  // flag.
  EXPECT_EQ(call("record_quiz_score", {{"moduleId", "m"}, {"setId", "s"}, {"pct", 90}}), "null");
  ASSERT_TRUE(wait_blocking_idle(10000));
  EXPECT_EQ(rows("SELECT best_pct, pending FROM quiz_scores WHERE set_id = 's'"), (Rows{{"90", "0"}}));
  // `pct` must be an integer; a fraction is refused as a bad argument and not rounded.
  EXPECT_EQ(call("record_quiz_score", {{"moduleId", "m"}, {"setId", "s"}, {"pct", 87.5}}).rfind("error: invalid args `pct`", 0), 0u);
  reset_db_for_test();
  EXPECT_EQ(call("record_quiz_score", {{"moduleId", "m"}, {"setId", "s"}, {"pct", 1}}), "error: db not initialised");
}

}  // namespace
}  // namespace tw::db::testing

namespace tw::db::testing {
namespace {

// The whole road as the program takes it: twcall opens the guest scope at start, the page sets the
// base URL, and one sync fills the mirror that the local commands then read.
TEST_F(Sync, TwcallSyncFillsTheMirror) {
  svc.on("GET", "/onboarding/sync", Reply::json(200, kSnapshot).with_header("ETag", "\"t\""));
  svc.on("GET", "/sync/delta", Reply::json(200, kDelta));
  auto appdata = make_temp_dir();
  // The script has one command to a line, and each prints one line of JSON. `init_api` comes first
  // because the sync needs the base URL, and the module query last because it reads what the sync
  // stored.
  write_file(appdata / "script", "init_api {\"baseUrl\":\"" + svc.base_url() +
                                     "\"}\nsync_library\ndb_course_modules {\"courseId\":\"12\"}\n");
  // Setting APPDATA puts the program's data under the temporary folder, away from the user's real
  // data. Both output streams go to files so that a failure can show them.
  std::string command = "APPDATA=" + appdata.string() + " " + tw::test::program_path("twcall") + " --script " + (appdata / "script").string() +
                        " > " + (appdata / "out").string() + " 2> " + (appdata / "err").string();
  ASSERT_EQ(std::system(command.c_str()), 0) << read_file(appdata / "out") << read_file(appdata / "err");
  // The module line joins several parts of the delta: one material from document d1, the quiz
  // artifact, and the best score of 85.
  EXPECT_EQ(read_file(appdata / "out"),
            "{\"ok\":null}\n{\"ok\":true}\n"
            R"({"ok":[{"artifacts":["quiz"],"id":"m1","materials":1,"passed":true,"pct":40,"position":1,"quizBest":85,"title":"Cells"}]})"
            "\n");
  // Reads the database file directly after the program has exited, so the rows checked are those
  // that reached the disk.
  auto conn = Connection::open(appdata / "com.tarnwell.desktop" / "users" / kGuestScope / "tarnwell.db");
  ASSERT_TRUE(conn);
  EXPECT_EQ(rows_on(*conn, "SELECT id, title FROM courses ORDER BY id"), (Rows{{"12", "Biology"}, {"local-x", "Mine"}}));
  EXPECT_EQ(rows_on(*conn, "SELECT id, module_id, filename FROM documents"), (Rows{{"d1", "m1", "cells.pdf"}}));
  // Progress received from the service is stored as not pending; otherwise the next sync would
  // post it straight back.
  EXPECT_EQ(rows_on(*conn, "SELECT card_id, mastered, ease_factor, pending FROM card_progress"), (Rows{{"k1", "1", "2.6", "0"}}));
  // The attempt time arrives in milliseconds and is stored as UTC text, the reverse of the
  // conversion made when scores are pushed.
  EXPECT_EQ(rows_on(*conn, "SELECT set_id, best_pct, taken_at FROM quiz_scores"), (Rows{{"q1", "85", "2025-01-01 00:00:00"}}));
  EXPECT_EQ(rows_on(*conn, "SELECT value FROM kv WHERE key = 'sync.cursor'"), (Rows{{"c2"}}));
  std::filesystem::remove_all(appdata);
}

}  // namespace
}  // namespace tw::db::testing
