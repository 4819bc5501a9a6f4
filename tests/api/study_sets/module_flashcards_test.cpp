// A module's flashcard sets with their local mastered counts, after a locally kept Mistakes deck moved.
#include "db/guard.hpp"
#include "db/kv.hpp"
#include "db/scope.hpp"
#include "study_sets_fixture.hpp"

namespace tw::api {
namespace {

using nlohmann::json;
using test::Reply;

// Checks how list_module_flashcards rewrites the service's list with counts from card_progress
// and, before fetching it, uploads a deck kept under the key mistakes_deck: plus the module id.
// SetUp() seeds the rows the counts come from; the second test seeds its decks itself. The upload
// has to precede the list, so the order of requests is checked as well as their content.
class ModuleFlashcards : public StudySetsWithDatabase {
 protected:
  void SetUp() override {
    // The base set-up comes first because execute() needs its open database.
    StudySetsWithDatabase::SetUp();
    // Set a counts 2: a:0 and a:1 have mastered 1, pending or not, while a:2 with 0 and a:3 with 2
    // are left out.
    execute(R"(INSERT INTO card_progress (card_id, set_id, mastered, pending) VALUES
        ('a:0', 'a', 1, 0), ('a:1', 'a', 1, 1), ('a:2', 'a', 0, 0), ('a:3', 'a', 2, 0), ('b:0', 'b', 0, 0))");
  }
};

// The 99 from the service must give way to the local count. Entries without a text id have to pass
// through untouched.
const json kList = json::parse(R"({"sets":[{"id":"a","mastered":99},{"id":"b"},{"id":"c"},{"id":5},"x",{"name":"n"}],
    "total":6})");

TEST_F(ModuleFlashcards, EachSetGetsItsLocalMasteredCount) {
  const std::string counted = R"({"sets":[{"id":"a","mastered":2},{"id":"b","mastered":0},{"id":"c","mastered":0},)"
                              R"({"id":5},"x",{"name":"n"}],"total":6})";
  expect_exchange("list_module_flashcards", {{"moduleId", "a/b c"}}, "GET", "/modules/a%2Fb%20c/flashcards", "",
                  Reply::json(200, kList), "ok " + counted);
  for (const json& other : {json{{"sets", "x"}}, json{{"other", 1}}, json::array({1}), json()}) {
    svc.on("GET", "/modules/m/flashcards", Reply::json(200, other));
    EXPECT_EQ(call("list_module_flashcards", {{"moduleId", "m"}}), "ok " + other.dump()) << "as it came";
  }
  svc.on("GET", "/modules/m/flashcards", Reply::json(500, {{"error", {{"code", "boom"}, {"message", "Boom"}}}}));
  EXPECT_EQ(call("list_module_flashcards", {{"moduleId", "m"}}), "err [boom] Boom (500)");

  db::reset_db_for_test();
  svc.on("GET", "/modules/m/flashcards", Reply::json(200, kList));
  EXPECT_EQ(call("list_module_flashcards", {{"moduleId", "m"}}),
            R"(ok {"sets":[{"id":"a","mastered":0},{"id":"b","mastered":0},{"id":"c","mastered":0},)"
            R"({"id":5},"x",{"name":"n"}],"total":6})")
      << "no database: every count is 0";
}

TEST_F(ModuleFlashcards, ALocallyKeptMistakesDeckMovesBeforeTheList) {
  // The name is trimmed to Old for the request. Of the cards, the object goes out while the pair
  // with an empty front is left out. The key holds the raw module id.
  ASSERT_TRUE(db::kv_set("mistakes_deck:a/b c", R"({"name":" Old ","cards":[{"front":"f","back":"b"},["", "x"]]})"));
  svc.on("POST", "/modules/a%2Fb%20c/flashcards/mistakes", Reply::json(200, {{"added", 1}}));
  svc.on("GET", "/modules/a%2Fb%20c/flashcards", Reply::json(200, json::object()));
  EXPECT_EQ(call("list_module_flashcards", {{"moduleId", "a/b c"}}), "ok {}");
  auto sent = svc.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/modules/a%2Fb%20c/flashcards/mistakes");
  EXPECT_EQ(sent[0].body, R"({"cards":[{"back":"b","front":"f"}],"name":"Old"})");
  EXPECT_EQ(sent[1].target, "/modules/a%2Fb%20c/flashcards");
  // The local deck is removed once the service has taken it; otherwise the next listing would send
  // it again.
  EXPECT_EQ(db::kv_get("mistakes_deck:a/b c")->value_or("<gone>"), "<gone>");

  // Offline the move still runs first: a deck without usable cards is dropped without a request, a
  // deck whose send fails stays for the next listing.
  go_offline();
  ASSERT_TRUE(db::kv_set("mistakes_deck:m", R"([" ", [[" ", "b"]]])"));
  ASSERT_TRUE(db::kv_set("mistakes_deck:n", R"([["f", "b"]])"));
  // Both calls answer with the same network error, so the kept keys are what tells a dropped deck
  // from a waiting one.
  EXPECT_EQ(call("list_module_flashcards", {{"moduleId", "m"}}), std::string("err ") + test::kNetworkText);
  EXPECT_EQ(call("list_module_flashcards", {{"moduleId", "n"}}), std::string("err ") + test::kNetworkText);
  EXPECT_EQ(db::kv_get("mistakes_deck:m")->value_or("<gone>"), "<gone>");
  EXPECT_EQ(db::kv_get("mistakes_deck:n")->value_or("<gone>"), R"([["f", "b"]])");
}

}  // namespace
}  // namespace tw::api
