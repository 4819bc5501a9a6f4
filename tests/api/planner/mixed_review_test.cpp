// Mixed review decks: the service's deck for chosen cards, or one built from the cached sets and the
// local progress when the service cannot answer.
#include "api/planner/mixed_review.hpp"

#include <fmt/format.h>

#include "db/caches.hpp"
#include "planner_fixture.hpp"

namespace tw::api {
namespace {

using nlohmann::json;
using test::Reply;

// Checks how a deck of flashcards is put together from ids of the form set:index. The fixture
// fills the cache and the progress rows, fixes the time at 1000 and goes offline, so the tests
// start on the local path; the online test points the base address back at the fake service.
// Helpers deck() and card_ids() call the command and unpack its answer. The expected due flags and
// schedules depend on the rows and the fixed time set up here, so these have to change together.
class MixedReview : public PlannerWithLibrary {
 protected:
  void SetUp() override {
    PlannerWithLibrary::SetUp();
    planner::set_review_now_for_test(1000);
    auto cards = json::array();
    // Eight entries, of which number 5 is a string and not an object: "s1:5" names no card, and
    // neither does "s1:8", one past the end.
    for (int i = 0; i < 8; ++i) cards.push_back(i == 5 ? json("x") : json{{"q", i}});
    keep("s1", "m1", json{{"name", "Cached one"}, {"cards", cards}}.dump());
    keep("s2", "m2", R"({"name":"Cached two","cards":[{"q":"two"}]})");
    keep("s3", "m3", R"({"cards":[{"q":"three"}]})");
    keep("a:b", "m1", R"({"cards":[{},{},{},{"q":"ab"}]})");
    // Cut-off JSON, so the set is in the cache but no card can be read from it.
    keep("broken", "m1", "{");
    grade("s1:1", "s1", "10", 1, "1", R"('{"due":2000}')");
    grade("s1:2", "s1", "1000", 1, "1", R"('{"due":"soon"}')");
    grade("s1:3", "s1", "0", 0, "0");
    grade("s1:4", "s1", "0", 0, "1.5");
    grade("s1:6", "s1", "1001", 1, "0");
    // A whole number on purpose: the schedule must still print it as 3.0.
    execute("UPDATE card_progress SET ease_factor = 3 WHERE card_id = 's1:6'");
    go_offline();
  }
  void TearDown() override {
    // Clears the fixed time so that it does not reach later tests.
    planner::set_review_now_for_test(std::nullopt);
    PlannerWithLibrary::TearDown();
  }
  static void keep(const std::string& set, const std::string& module, const std::string& content) {
    ASSERT_TRUE(db::artifact_cache_put("flashcards", set, module, content, std::nullopt));
  }
  json deck(const json& ids) {
    auto answer = call("flashcards_review_mixed_ids", {{"ids", ids}});
    EXPECT_EQ(answer.substr(0, 3), "ok ") << answer;
    // An answer of just "ok " gives a null value instead of a parse error.
    return answer.size() > 3 ? json::parse(answer.substr(3)) : json();
  }
  std::vector<std::string> card_ids(const json& ids) {
    std::vector<std::string> out;
    // Held in a variable because looping over deck(ids)["cards"] directly would leave the loop
    // with a reference into a destroyed temporary.
    auto body = deck(ids);
    for (const auto& c : body["cards"]) out.push_back(c["cardId"]);
    return out;
  }
};

TEST_F(MixedReview, OfflineTheDeckComesFromTheCachedSets) {
  // Two of the four ids give cards: set s2 has a single card, so index 5 is out of range, and s9
  // is not cached. Both cards belong to m1, hence one module. The name "Set one" also shows that a
  // stored set name wins over the cached "Cached one".
  auto body = deck({"s1:0", "s1:1", "s2:5", "s9:0"});
  EXPECT_EQ(body["offline"], true);
  EXPECT_EQ(body["modules"], 1);
  ASSERT_EQ(body["cards"].size(), 2u);
  EXPECT_EQ(body["cards"][0].dump(),
            R"({"card":{"q":0},"cardId":"s1:0","due":true,"index":0,"moduleId":"m1","moduleName":"Cells",)"
            R"("schedule":null,"setId":"s1","setName":"Set one"})");
  EXPECT_EQ(body["cards"][1]["schedule"].dump(),
            R"({"dueAt":10,"easeFactor":2.5,"fsrs":{"due":2000},"intervalDays":1,"repetitions":1})");

  struct Case {
    std::string label;
    json ids;
    std::vector<std::string> read;
  };
  // The id is split at its last colon, so "a:b:3" is card 3 of set "a:b". The index may have a
  // plus sign and leading zeros and must fit 64 bits: 18446744073709551615 is the largest that
  // does. The answer repeats the id as it was sent, "s1:007" included.
  const Case cases[] = {
      {"set ids may hold colons", {"a:b:3"}, {"a:b:3"}},
      {"a plus sign and leading zeros", {"s1:+2", "s1:007"}, {"s1:+2", "s1:007"}},
      {"entries that name no card",
       {":3", "s1", "s1:", "s1:+", "s1:-1", "s1:1x", "s1:18446744073709551616", "s1:5", "s1:8", " s1:0", "broken:0"},
       {}},
      {"the largest index fits but names no card", {"s1:18446744073709551615"}, {}},
      {"an id twice gives two cards", {"s1:0", "s1:0"}, {"s1:0", "s1:0"}},
  };
  for (const auto& c : cases) {
    if (c.read.empty()) {
      EXPECT_EQ(call("flashcards_review_mixed_ids", {{"ids", c.ids}}), std::string("err ") + test::kNetworkText)
          << c.label << ": an empty deck answers the service's error";
      continue;
    }
    EXPECT_EQ(card_ids(c.ids), c.read) << c.label;
  }

  auto more = json::array();
  // The valid id comes in as number 201 and is never reached.
  for (int i = 0; i < 200; ++i) more.push_back("skip");
  more.push_back("s1:0");
  EXPECT_EQ(call("flashcards_review_mixed_ids", {{"ids", more}}), std::string("err ") + test::kNetworkText)
      << "only the first 200 entries are looked at, skipped ones included";

  auto names = deck({"s2:0", "s3:0"});
  EXPECT_EQ(names["cards"][0]["setName"], "Cached two") << "an empty set name falls back to the cached name";
  EXPECT_EQ(names["cards"][1]["setName"], "");
  EXPECT_EQ(names["cards"][1]["moduleName"], "") << "no module row";
  EXPECT_EQ(names["modules"], 2);

  // Without the local database no deck can be built, so the service's error is the answer again.
  db::reset_db_for_test();
  EXPECT_EQ(call("flashcards_review_mixed_ids", {{"ids", {"s1:0"}}}), std::string("err ") + test::kNetworkText);
}

TEST_F(MixedReview, TheDueRuleReadsTheScheduleAgainstNow) {
  struct Case {
    std::string id, why;
    bool due;
  };
  // A card is due when its time is at or before 1000: 1000 is due, 1001 is not. A numeric FSRS due
  // takes precedence, so s1:1 waits for 2000 although its dueAt is 10. A dueAt of 0 means never
  // scheduled and is not due, even though 0 is before now.
  const Case cases[] = {
      {"s1:0", "no progress row", true},
      {"s1:1", "FSRS due later than now, dueAt past", false},
      {"s1:2", "a text FSRS due falls back to dueAt, which is now", true},
      {"s1:3", "never scheduled", false},
      {"s1:4", "a progress row that does not read", true},
      {"s1:6", "dueAt one after now", false},
  };
  for (const auto& c : cases) {
    auto body = deck({c.id});
    EXPECT_EQ(body["cards"][0]["due"], c.due) << c.id << ": " << c.why;
  }
  // The unreadable row counts as no progress: the card is due and has no schedule.
  EXPECT_TRUE(deck({"s1:4"})["cards"][0]["schedule"].is_null());
  EXPECT_EQ(deck({"s1:6"})["cards"][0]["schedule"]["easeFactor"].dump(), "3.0");
}

TEST_F(MixedReview, OnlineTheServicesDeckIsTakenAsSent) {
  set_api_base_url(svc.base_url());
  auto ids = json::array({"  ", "bio 1:3", "a,b"});
  for (int i = 0; i < 250; ++i) ids.push_back(fmt::format("c{}", i));
  std::string query = "bio%201%3A3,a%2Cb";
  // The blank id is dropped before the limit of 200 applies, so two named ids and c0 to c197 are
  // sent. Each id is encoded by itself and the commas between them stay plain.
  for (int i = 0; i < 198; ++i) query += ",c" + std::to_string(i);
  // A null card list becomes an empty one and offline is forced to false, while unknown fields
  // such as x are kept.
  expect_exchange("flashcards_review_mixed_ids", {{"ids", ids}}, "GET", "/flashcards/review/mixed?ids=" + query, "",
                  Reply::json(200, json::parse(R"({"cards":null,"offline":true,"modules":3,"x":1})")),
                  R"(ok {"cards":[],"modules":3,"offline":false,"x":1})");
  // A reply that is not an object becomes an empty deck, without a modules count.
  for (const Reply& odd : {Reply::empty(200), Reply::json(200, {1, 2})}) {
    svc.on("GET", "/flashcards/review/mixed", odd);
    EXPECT_EQ(call("flashcards_review_mixed_ids", {{"ids", {"s1:0"}}}), R"(ok {"cards":[],"offline":false})");
  }
  // Cleared so that the check below covers just the blank lists, which are answered without a
  // request.
  svc.clear_requests();
  for (const json& none : {json::array(), json::array({"", " \t"})})
    EXPECT_EQ(call("flashcards_review_mixed_ids", {{"ids", none}}), R"(ok {"cards":[],"modules":0,"offline":false})");
  EXPECT_TRUE(svc.requests().empty());

  svc.on("GET", "/flashcards/review/mixed", Reply::json(404, {{"error", {{"code", "gone"}, {"message", "Gone"}}}}));
  EXPECT_EQ(card_ids({"s1:0"}), std::vector<std::string>{"s1:0"}) << "a service error also builds the offline deck";
  // Nothing is cached for s9, so the service's own error is returned.
  EXPECT_EQ(call("flashcards_review_mixed_ids", {{"ids", {"s9:0"}}}).substr(0, 14), "err api_error:");

  struct Limit {
    json limit;
    std::string query;
  };
  // No limit means 40, and others are held between 1 and 200: 0 becomes 1 and 500 becomes 200. A
  // negative one is refused as an argument and not raised to 1.
  for (const auto& l : {Limit{nullptr, "limit=40"}, Limit{0, "limit=1"}, Limit{500, "limit=200"}, Limit{7, "limit=7"}})
    expect_exchange("flashcards_review_mixed", {{"limit", l.limit}}, "GET", "/flashcards/review/mixed?" + l.query, "",
                    Reply::json(200, {3, 2}), "ok [3,2]");
  EXPECT_EQ(call("flashcards_review_mixed", {{"limit", -1}}),
            "err invalid args `limit` for command `flashcards_review_mixed`: invalid value: integer `-1`, expected u32");
}

}  // namespace
}  // namespace tw::api
