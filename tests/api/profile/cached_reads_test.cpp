// The cached reads: a good reply is kept as compact JSON under its key, and any later failure answers
// that copy, else the failure.
#include "profile_fixture.hpp"

namespace tw::api::profile::testing {
namespace {

// The tests run one table of read commands through good replies, failures, and a change of user
// during a request. A good reply is written to the local store under the command's key, and a
// later failure is answered from there. Each test thus sets the service's behaviour, calls the
// command, and then looks at both the answer and the stored text.
struct CachedRead {
  std::string command;
  json args;
  std::string path, key;
};

// An id becomes part of both the path and the key, its minus sign included, so each plan has its
// own copy. The two leaderboard rows share a path and differ only in query and key.
const std::vector<CachedRead>& cached_reads() {
  static const std::vector<CachedRead> reads = {
      {"activity_streak", json::object(), "/activity/streak", "activity_streak"},
      {"list_study_plans", json::object(), "/study-plans", "study_plans"},
      {"get_study_plan", {{"id", 42}}, "/study-plans/42", "study_plan_42"},
      {"get_study_plan", {{"id", -3}}, "/study-plans/-3", "study_plan_-3"},
      {"get_progress", json::object(), "/progress", "progress"},
      {"get_leaderboard", json::object(), "/leaderboard", "leaderboard"},
      {"get_leaderboard", {{"metric", "streak"}}, "/leaderboard", "leaderboard_streak"},
  };
  return reads;
}

TEST_F(ProfileTest, GoodRepliesAreKeptAsCompactJson) {
  for (const auto& r : cached_reads()) {
    svc.on("GET", r.path, Reply::text(200, "{ \"n\" : [1, 2],\n \"s\": \"é\" }", "application/json"));
    EXPECT_EQ(call(r.command, r.args), R"(ok {"n":[1,2],"s":"é"})") << r.key;
    EXPECT_EQ(stored(r.key), R"({"n":[1,2],"s":"é"})") << r.key;
  }
  // An empty 200 reply counts as good: it replaces the earlier copy with "null", which is then
  // answered offline as a value, not as an error.
  svc.on("GET", "/activity/streak", Reply::empty(200));
  EXPECT_EQ(call("activity_streak"), "ok null");
  EXPECT_EQ(stored("activity_streak"), "null");
  go_offline();
  EXPECT_EQ(call("activity_streak"), "ok null") << "the stored empty reply";
}

TEST_F(ProfileTest, AnyFailureAnswersTheStoredCopy) {
  const json refused = {{"error", {{"code", "server"}, {"message", "down"}}}};
  // The failures range from an HTTP error to a 200 that is not JSON or breaks off halfway, so a
  // success status alone is not enough to replace a copy.
  struct Failure {
    std::string what;
    Reply reply;
  } failures[] = {
      {"500", Reply::json(500, refused)},
      {"not JSON", Reply::text(200, "<html>")},
      {"401 with a refused refresh", Reply::json(401, refused)},
      {"broken-off 2xx", Reply::chunked({"{\"n\":", "1"}).breaking_off()},
      {"dropped connection", Reply::drop()},
  };
  // Each copy contains its own key, so an answer taken from the wrong key would show.
  for (const auto& r : cached_reads()) store(r.key, R"({"copy":")" + r.key + "\"}");
  for (const auto& f : failures)
    for (const auto& r : cached_reads()) {
      svc.on("GET", r.path, f.reply);
      EXPECT_EQ(call(r.command, r.args), R"(ok {"copy":")" + r.key + "\"}") << f.what << " " << r.key;
      // The failure must also leave the stored copy as it was.
      EXPECT_EQ(stored(r.key), R"({"copy":")" + r.key + "\"}") << f.what << " " << r.key;
    }
  go_offline();
  for (const auto& r : cached_reads())
    EXPECT_EQ(call(r.command, r.args), R"(ok {"copy":")" + r.key + "\"}") << "offline " << r.key;
}

TEST_F(ProfileTest, FailureWithoutAUsableCopy) {
  // This handler stays in place for the calls below, so only the state of the copy changes between
  // them.
  svc.on("GET", "/activity/streak", Reply::json(500, {{"error", {{"code", "server"}, {"message", "down"}}}}));
  EXPECT_EQ(call("activity_streak"), "err [server] down (500)") << "no copy";
  // Once a copy exists but can't be parsed, its parse error is answered in place of the service's
  // "down".
  store("activity_streak", "{bad");
  EXPECT_EQ(call("activity_streak"), "err key must be a string at line 1 column 2") << "unreadable copy";
  store("activity_streak", "");
  EXPECT_EQ(call("activity_streak"), "err EOF while parsing a value at line 1 column 0") << "empty copy";
  db::reset_db_for_test();
  EXPECT_EQ(call("activity_streak"), "err db not initialised") << "no database";
}

TEST_F(ProfileTest, OnlyTheExactStreakMetricReadsTheStreakBoard) {
  // Echoes the query, so the answer and the stored copy both show which board was asked for.
  svc.on("GET", "/leaderboard", [](const test::Recorded& r) { return Reply::json(200, {{"query", r.query}}); });
  // Other case, added spaces, empty text, another word and null all read the plain board, with no
  // query sent and no error.
  for (json metric : {json("Streak"), json(" streak"), json("streak "), json(""), json("weekly"), json(nullptr)}) {
    // Needed so that at(0) below is the request of this pass.
    svc.clear_requests();
    EXPECT_EQ(call("get_leaderboard", {{"metric", metric}}), R"(ok {"query":""})") << metric;
    EXPECT_EQ(svc.requests().at(0).target, "/leaderboard") << metric;
  }
  EXPECT_EQ(call("get_leaderboard"), R"(ok {"query":""})");
  EXPECT_EQ(call("get_leaderboard", {{"metric", "streak"}}), R"(ok {"query":"metric=streak"})");
  EXPECT_EQ(stored("leaderboard"), R"({"query":""})");
  EXPECT_EQ(stored("leaderboard_streak"), R"({"query":"metric=streak"})");

  // Offline each board answers its own copy, never the other's.
  ASSERT_TRUE(db::kv_delete("leaderboard_streak"));
  // The plain board still has its copy, while the streak board, with its copy deleted, has only
  // the network error to give.
  go_offline();
  EXPECT_EQ(call("get_leaderboard"), R"(ok {"query":""})");
  EXPECT_EQ(call("get_leaderboard", {{"metric", "streak"}}), std::string("err ") + kNetwork);
}

// A reply held while another user signs in is answered, but stored in neither database.
TEST_F(ProfileTest, ReadHeldAcrossAUserSwitchStoresNothing) {
  for (const auto& r : cached_reads()) {
    // The handler of the previous pass left another user's database open, so each pass starts
    // again from the guest's.
    ASSERT_TRUE(db::open_scope_db(db::kGuestScope));
    svc.on("GET", r.path, [](const test::Recorded&) {
      EXPECT_TRUE(db::switch_user_scope("other@example.com"));
      return Reply::json(200, {{"mine", true}});
    });
    EXPECT_EQ(call(r.command, r.args), R"(ok {"mine":true})") << r.key;
    EXPECT_EQ(stored(r.key), "<none>") << "the new user's database " << r.key;
    ASSERT_TRUE(db::open_scope_db(db::kGuestScope));
    // The guest's database, in which the read began, must have no copy either.
    EXPECT_EQ(stored(r.key), "<none>") << r.key;
  }
}

}  // namespace
}  // namespace tw::api::profile::testing
