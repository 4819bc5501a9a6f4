// The Mistakes deck: usable cards go to the service in batches of 50, after a deck kept locally by an
// earlier release has moved.
#include <fmt/format.h>
#include <future>
#include <thread>

#include "api/learner/learner_commands.hpp"
#include "api/learner/mistakes_deck.hpp"
#include "db/kv.hpp"
#include "support/command_fixture.hpp"

namespace tw::api {
namespace {

using nlohmann::json;
using test::Reply;

// Drives mistakes_append and migrate_mistakes_deck against a scripted service and a real kv store.
// Cards blank on either side are dropped, the rest are posted in batches of 50, and the added
// counts of the replies sum to the answer. A deck stored under the module's key is posted to the
// same address, and its key goes away unless that send fails. The last test overlaps two moves of
// one deck to show that it is sent once.
class Mistakes : public test::ServiceCommandWithDatabaseTest {
 protected:
  Mistakes() : ServiceCommandWithDatabaseTest(learner_commands()) {}
  // A read error, a missing key and a stored text give different results, so a failed read cannot
  // pass for a deleted deck.
  static std::string kept(const std::string& module) {
    auto got = db::kv_get("mistakes_deck:" + module);
    if (!got) return "<" + got.error() + ">";
    return got->value_or("<gone>");
  }
};

// Fronts are numbered so that a test can tell which card landed in which batch.
json cards(int count) {
  auto list = json::array();
  for (int i = 0; i < count; ++i) list.push_back({{"front", fmt::format("f{}", i)}, {"back", "b"}});
  return list;
}

TEST_F(Mistakes, UsableCardsGoInBatchesOfFiftyAndTheirCountsAdd) {
  // The replies are used in order, one per batch: 50 + 4294967295 + 3 is 4294967348, which leaves
  // 52 after wrapping at 4294967296.
  svc.on("POST", "/modules/a%2Fb%20c/flashcards/mistakes",
         std::vector<Reply>{Reply::json(200, {{"added", 50}}), Reply::json(200, {{"added", 4294967295LL}}),
                            Reply::json(200, {{"added", 3}})});
  EXPECT_EQ(call("mistakes_append", {{"moduleId", "a/b c"}, {"name", "  Exam  "}, {"cards", cards(120)}}), "ok 52")
      << "added counts wrap at 32 bits";
  auto sent = svc.requests();
  ASSERT_EQ(sent.size(), 3u);
  std::vector<std::size_t> sizes;
  for (const auto& r : sent) {
    sizes.push_back(r.json()["cards"].size());
    EXPECT_EQ(r.json()["name"], "Exam");
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20}));
  // The third batch starts at f100, so its index 19 is the last of the 120 cards.
  EXPECT_EQ(sent[2].json()["cards"][19]["front"], "f119");

  struct Case {
    json cards;
    std::string body;
  };
  // Optional fields holding their defaults (no concepts, false, null) are left out of the body. A
  // card may be an array in the order front, back, concepts, aiAnswer, questionItemId. Trimming
  // only decides whether a side is blank; the text itself is sent with its spaces.
  const Case bodies[] = {
      {json::parse(R"([{"front":"f","back":"b","concepts":[],"aiAnswer":false,"questionItemId":null,"x":1}])"),
       R"({"cards":[{"back":"b","front":"f"}],"name":"Mistakes"})"},
      {json::parse(R"([["f","b",["c"],true,-7]])"),
       R"({"cards":[{"aiAnswer":true,"back":"b","concepts":["c"],"front":"f","questionItemId":-7}],"name":"Mistakes"})"},
      {json::parse(R"([{"front":" ","back":"b"},{"front":null,"back":"b"},{"front":"f"},[" f ", " b "]])"),
       R"({"cards":[{"back":" b ","front":" f "}],"name":"Mistakes"})"},
  };
  for (const auto& c : bodies) {
    svc.clear_requests();
    // A count of -1 adds nothing to the answer instead of lowering or wrapping it.
    svc.on("POST", "/modules/m/flashcards/mistakes", Reply::json(200, {{"added", -1}}));
    EXPECT_EQ(call("mistakes_append", {{"moduleId", "m"}, {"name", " "}, {"cards", c.cards}}), "ok 0") << c.cards;
    ASSERT_EQ(svc.requests().size(), 1u);
    EXPECT_EQ(svc.requests()[0].body, c.body);
  }
}

TEST_F(Mistakes, NothingIsSentWithoutUsableCardsAndTheFirstFailureEnds) {
  svc.clear_requests();
  EXPECT_EQ(call("mistakes_append", {{"moduleId", " \t"}, {"name", ""}, {"cards", cards(2)}}), "ok 0");
  EXPECT_EQ(call("mistakes_append", {{"moduleId", "m"}, {"name", ""}, {"cards", json::array()}}), "ok 0");
  EXPECT_EQ(call("mistakes_append", {{"moduleId", "m"}, {"name", ""}, {"cards", {{{"front", " "}, {"back", "b"}}}}}),
            "ok 0");
  EXPECT_TRUE(svc.requests().empty());

  const std::string prefix = "err invalid args `cards` for command `mistakes_append`: ";
  // A card of the wrong type fails the whole call as an argument error, unlike a blank card, which
  // is skipped.
  EXPECT_EQ(call("mistakes_append", {{"moduleId", "m"}, {"name", ""}, {"cards", {{{"questionItemId", 1.5}}}}}),
            prefix + "invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(call("mistakes_append", {{"moduleId", "m"}, {"name", ""}, {"cards", {{{"aiAnswer", "yes"}}}}}),
            prefix + "invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(call("mistakes_append", {{"moduleId", "m"}, {"name", ""}, {"cards", {"card"}}}),
            prefix + "invalid type: string \"card\", expected struct MistakeCard");
  EXPECT_EQ(call("mistakes_append", {{"moduleId", "m"}, {"name", nullptr}, {"cards", json::array()}}),
            "err invalid args `name` for command `mistakes_append`: invalid type: null, expected a string");

  // 120 cards make three batches. The failure of the second ends the call, and its error replaces
  // the 50 already counted.
  svc.on("POST", "/modules/m/flashcards/mistakes",
         std::vector<Reply>{Reply::json(200, {{"added", 50}}),
                            Reply::json(500, {{"error", {{"code", "boom"}, {"message", "Boom"}}}})});
  EXPECT_EQ(call("mistakes_append", {{"moduleId", "m"}, {"name", ""}, {"cards", cards(120)}}), "err [boom] Boom (500)");
  EXPECT_EQ(svc.requests_to("POST", "/modules/m/flashcards/mistakes").size(), 2u) << "the third batch is not sent";
}

TEST_F(Mistakes, ALocallyKeptDeckMovesOnceAndStaysWhenItsSendFails) {
  struct Case {
    std::string stored;
    Reply reply;
    std::string body;  // "" when nothing is sent
    std::string kept_after;
  };
  // A stored deck may be an object, an array of name and cards, or a bare list of cards. A 200
  // without an added count still completes the move. The 503 keeps the stored text unchanged for
  // another try, while a deck that cannot be read or has no usable card is deleted without a
  // request.
  const Case cases[] = {
      {R"( {"name":"","cards":[{"front":"f","back":"b"}]} )", Reply::json(200, {{"added", 1}}),
       R"({"cards":[{"back":"b","front":"f"}],"name":"Mistakes"})", "<gone>"},
      {R"(["Old", [["f", "b"]]])", Reply::json(200, json::object()), R"({"cards":[{"back":"b","front":"f"}],"name":"Old"})",
       "<gone>"},
      {R"([{"front":"f","back":"b"}])", Reply::json(200, json::object()),
       R"({"cards":[{"back":"b","front":"f"}],"name":"Mistakes"})", "<gone>"},
      {R"({"cards":[{"front":"f","back":"b"}]})", Reply::json(503, json::object()),
       R"({"cards":[{"back":"b","front":"f"}],"name":"Mistakes"})", R"({"cards":[{"front":"f","back":"b"}]})"},
      {"not json", Reply::json(200, json::object()), "", "<gone>"},
      {R"({"cards":[{"front":"f","back":"b"}]} x)", Reply::json(200, json::object()), "", "<gone>"},
      {R"({"cards":[{"front":"","back":"b"}]})", Reply::json(200, json::object()), "", "<gone>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    svc.clear_requests();
    ASSERT_TRUE(db::kv_set("mistakes_deck:a/b c", c.stored));
    svc.on("POST", "/modules/a%2Fb%20c/flashcards/mistakes", c.reply);
    // With no cards of its own, the call can only send the stored deck. The answer stays 0 even
    // when the service reports 1 added, and a failed move does not fail the command.
    EXPECT_EQ(call("mistakes_append", {{"moduleId", "a/b c"}, {"name", ""}, {"cards", json::array()}}), "ok 0");
    auto sent = svc.requests();
    if (c.body.empty()) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].body, c.body);
    }
    EXPECT_EQ(kept("a/b c"), c.kept_after);
  }

  db::reset_db_for_test();
  learner::migrate_mistakes_deck("m");  // no database: nothing happens, nothing fails
}

TEST_F(Mistakes, TwoMovesOfOneModuleSendTheDeckOnce) {
  ASSERT_TRUE(db::kv_set("mistakes_deck:m", R"([{"front":"f","back":"b"}])"));
  std::promise<void> release;
  // A shared_future lets the handler hold its own copy and wait on it again should a second
  // request arrive.
  auto released = release.get_future().share();
  svc.on("POST", "/modules/m/flashcards/mistakes", [released](const test::Recorded&) {
    released.wait();
    return Reply::json(200, {{"added", 1}});
  });
  std::thread first([] { learner::migrate_mistakes_deck("m"); });
  // Once the request is in, the first move has read the deck but cannot finish, so the key is
  // still there when the second starts.
  ASSERT_TRUE(svc.wait_for_requests(1));
  std::thread second([] { learner::migrate_mistakes_deck("m"); });
  // This must come before the joins, as the first move is blocked until the handler replies. The
  // second may overlap the first or run after it; one request is expected either way.
  release.set_value();
  first.join();
  second.join();
  EXPECT_EQ(svc.requests().size(), 1u);
  EXPECT_EQ(kept("m"), "<gone>");
}

}  // namespace
}  // namespace tw::api
