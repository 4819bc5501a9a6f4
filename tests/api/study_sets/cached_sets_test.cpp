// Single sets read through the artifact cache: every success is kept, any failure answers the copy.
#include "db/caches.hpp"
#include "db/guard.hpp"
#include "db/scope.hpp"
#include "study_sets_fixture.hpp"

namespace tw::api {
namespace {

using nlohmann::json;
using test::Reply;

// Checks that reads of games, quizzes, flashcards and assignments keep each JSON success in the
// artifact cache and fall back to it when a request fails. Tests script a reply, call the command,
// then look at the row through stored or stored_module. Rows are found by kind and set id, and
// without a row the request's own error is answered. Order matters within a test, because copies
// left by early successes are what later failures answer.
class CachedSets : public StudySetsWithDatabase {
 protected:
  static std::string stored(std::string_view kind, std::string_view set_id) {
    auto got = db::artifact_cache_get(kind, set_id);
    if (!got) return "<" + got.error() + ">";
    return *got ? (*got)->content : "<none>";
  }
};

// The cache kind and the URL segment are separate because they can differ: get_quiz stores under
// "quiz" but requests "/quizzes/".
struct Kind {
  std::string command, kind, collection;
};
const Kind kKinds[] = {
    {"get_game_set", "games", "games"}, {"get_quiz", "quiz", "quizzes"}, {"get_flashcard_set", "flashcards", "flashcards"}};

TEST_F(CachedSets, EachKindKeepsItsCopyAndAnswersItOnAnyFailure) {
  const json set = {{"title", "T"}, {"items", {3, 1, 2}}};
  for (const auto& k : kKinds) {
    SCOPED_TRACE(k.command);
    // Each round ends offline, so the service address has to be set again for the next kind.
    set_api_base_url(svc.base_url());
    // Ids with a slash show that each is encoded as one path segment: "m/1" is requested as
    // "m%2F1".
    std::string path = "/modules/m%2F1/" + k.collection + "/s%2F1";
    const json args = {{"moduleId", "m/1"}, {"setId", "s/1"}};
    svc.on("GET", path, Reply::json(200, set));
    EXPECT_EQ(call(k.command, args), "ok " + set.dump());
    EXPECT_EQ(stored(k.kind, "s/1"), set.dump()) << "kept under the unencoded set id";

    svc.on("GET", path, Reply::json(404, {{"error", {{"code", "gone"}, {"message", "Gone"}}}}));
    EXPECT_EQ(call(k.command, args), "ok " + set.dump()) << "404 with a copy";
    svc.on("GET", "/modules/other/" + k.collection + "/s%2F1", Reply::text(200, "oops"));
    EXPECT_EQ(call(k.command, {{"moduleId", "other"}, {"setId", "s/1"}}), "ok " + set.dump())
        << "found by set id alone, also after a reply that is not JSON";
    svc.on("GET", "/modules/m/" + k.collection + "/fresh", Reply::json(404, {{"error", {{"code", "gone"}, {"message", "Gone"}}}}));
    EXPECT_EQ(call(k.command, {{"moduleId", "m"}, {"setId", "fresh"}}), "err [gone] Gone (404)") << "no copy";

    // An empty success counts as null and is cached as such. That is why "blank" still answers
    // null offline below, while "never", which has no row, answers the network error.
    svc.on("GET", "/modules/m/" + k.collection + "/blank", Reply::empty(200));
    EXPECT_EQ(call(k.command, {{"moduleId", "m"}, {"setId", "blank"}}), "ok null");
    EXPECT_EQ(stored(k.kind, "blank"), "null");

    go_offline();
    EXPECT_EQ(call(k.command, args), "ok " + set.dump()) << "offline";
    EXPECT_EQ(call(k.command, {{"moduleId", "m"}, {"setId", "blank"}}), "ok null") << "a stored null";
    EXPECT_EQ(call(k.command, {{"moduleId", "m"}, {"setId", "never"}}), std::string("err ") + test::kNetworkText);
    // The stored text is five characters of unfinished JSON, hence column 5. A damaged copy
    // answers its own parse error rather than the network error that led to it.
    ASSERT_TRUE(db::artifact_cache_put(k.kind, "bad", "m", "{\"a\":", std::nullopt));
    EXPECT_EQ(call(k.command, {{"moduleId", "m"}, {"setId", "bad"}}), "err EOF while parsing a value at line 1 column 5");
  }

  // Kinds do not see each other's copies, and a stored media path stays.
  ASSERT_TRUE(db::artifact_cache_put("games", "media", "m", "1", std::string("/v.mp4")));
  set_api_base_url(svc.base_url());
  // The new reply replaces the content 1 with 2, but must leave the media path of the existing row
  // alone.
  svc.on("GET", "/modules/m/games/media", Reply::json(200, 2));
  EXPECT_EQ(call("get_game_set", {{"moduleId", "m"}, {"setId", "media"}}), "ok 2");
  auto media = db::artifact_cache_get("games", "media");
  ASSERT_TRUE(media && *media);
  EXPECT_EQ((*media)->media_path, "/v.mp4");
  EXPECT_EQ(stored("quiz", "media"), "<none>");

  db::reset_db_for_test();
  go_offline();
  // Offline, the failed cache lookup is what gets reported, not the network error that caused the
  // lookup.
  EXPECT_EQ(call("get_quiz", {{"moduleId", "m"}, {"setId", "s/1"}}), "err db not initialised");
  set_api_base_url(svc.base_url());
  svc.on("GET", "/modules/m/quizzes/q", Reply::json(200, 7));
  EXPECT_EQ(call("get_quiz", {{"moduleId", "m"}, {"setId", "q"}}), "ok 7") << "a success needs no database";
}

// The module id kept beside a copy.
std::string stored_module(std::string_view kind, std::string_view set_id) {
  // The guard is declared before the statement, so the statement is destroyed first, while the
  // connection is still held.
  auto guard = db::db_guard();
  if (!guard) return "<" + guard.error() + ">";
  auto stmt = guard->conn().query("SELECT module_id FROM artifact_cache WHERE kind = ?1 AND set_id = ?2", kind, set_id);
  if (!stmt) return "<" + stmt.error() + ">";
  auto row = stmt->step();
  if (!row || !*row) return "<none>";
  auto text = stmt->opt_text(0);
  // A NULL column gives <null>, while an empty module id gives "". The assignment test depends on
  // telling them apart.
  return text && *text ? **text : "<null>";
}

TEST_F(CachedSets, AssignmentsAreKeptByIdOrModule) {
  // The module id for this row comes from the reply, at assignment.moduleId, as the command
  // receives only the assignment id.
  const json with_module = {{"assignment", {{"moduleId", "m/9"}, {"title", "Essay"}}}};
  svc.on("GET", "/assignments/a%2Fb%20c", Reply::json(200, with_module));
  EXPECT_EQ(call("get_assignment_by_id", {{"assignmentId", "a/b c"}}), "ok " + with_module.dump());
  EXPECT_EQ(stored("assignment", "a/b c"), with_module.dump());
  EXPECT_EQ(stored_module("assignment", "a/b c"), "m/9");
  // None of these holds a text module id: a number, an assignment that is no object, and a reply
  // that is an array. Each is still answered and cached, with an empty module id.
  for (const json& reply : {json{{"assignment", {{"moduleId", 5}}}}, json{{"assignment", "x"}}, json::array()}) {
    svc.on("GET", "/assignments/other", Reply::json(200, reply));
    EXPECT_EQ(call("get_assignment_by_id", {{"assignmentId", "other"}}), "ok " + reply.dump());
    EXPECT_EQ(stored_module("assignment", "other"), "") << reply;
  }

  const json list = {{"items", {1, 2}}};
  const json latest = {{"id", "l"}};
  // The two paths differ only by the final s. Both results are cached under the module id "m 1",
  // so separate kinds keep the list and the latest assignment from overwriting each other.
  svc.on("GET", "/modules/m%201/assignments", Reply::json(200, list));
  svc.on("GET", "/modules/m%201/assignment", Reply::json(200, latest));
  EXPECT_EQ(call("list_assignments", {{"moduleId", "m 1"}}), "ok " + list.dump());
  EXPECT_EQ(call("get_assignment", {{"moduleId", "m 1"}}), "ok " + latest.dump());
  EXPECT_EQ(stored_module("assignment_list", "m 1"), "m 1");
  EXPECT_EQ(stored_module("assignment_latest", "m 1"), "m 1");

  // This replaces the earlier success for the same path, so the answer below can only come from
  // the cache.
  svc.on("GET", "/modules/m%201/assignment", Reply::json(500, json::object()));
  EXPECT_EQ(call("get_assignment", {{"moduleId", "m 1"}}), "ok " + latest.dump()) << "500 with a copy";
  go_offline();
  EXPECT_EQ(call("list_assignments", {{"moduleId", "m 1"}}), "ok " + list.dump());
  EXPECT_EQ(call("get_assignment_by_id", {{"assignmentId", "a/b c"}}), "ok " + with_module.dump());
  EXPECT_EQ(call("get_assignment", {{"moduleId", "new"}}), std::string("err ") + test::kNetworkText);
}

TEST_F(CachedSets, AReplyIsNotKeptInTheScopeOpenedMidRequest) {
  svc.on("GET", "/modules/m/games/s", [](const test::Recorded&) {
    // Another user signs in while the request is out.
    EXPECT_TRUE(db::switch_user_scope("other@example.com"));
    return Reply::json(200, {{"mine", true}});
  });
  EXPECT_EQ(call("get_game_set", {{"moduleId", "m"}, {"setId", "s"}}), R"(ok {"mine":true})");
  EXPECT_EQ(stored("games", "s"), "<none>") << "nothing in the new user's database";
  // The guest scope, where the request began, is opened again to show that the reply was not
  // written there either.
  ASSERT_TRUE(db::open_scope_db(db::kGuestScope));
  EXPECT_EQ(stored("games", "s"), "<none>");
}

}  // namespace
}  // namespace tw::api
