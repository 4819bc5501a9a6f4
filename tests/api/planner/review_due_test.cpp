// The daily review plan: the service's plan with the unsent grades merged in, or one built from the
// local progress when the service cannot answer.
#include "db/kv.hpp"
#include "planner_fixture.hpp"

namespace tw::api {
namespace {

using nlohmann::json;
using test::Reply;

// The tests drive planner_review_due over one set of progress rows, first with the service
// unreachable and then with it answering. Offline, the plan is built from the local rows and the
// topics kept from an earlier reply. Online, the service's cards are merged with the local rows
// marked pending, and its topics are stored for later offline use. The two paths therefore share
// the stored value "planner.review.topics". The last tests check that a change of user during the
// request stores nothing and that bad arguments send no request.
class ReviewDue : public PlannerWithLibrary {
 protected:
  // Each row stands for one rule of what is due before the usual end of the window, 2000.
  void SetUp() override {
    PlannerWithLibrary::SetUp();
    // These three share a due time, so their order shows the tie-break: card ids by byte, giving
    // B, a, ab.
    grade("a", "s1", "1000", 1, "1");
    grade("B", "s1", "1000", 1, "1");
    grade("ab", "s1", "1000", 1, "1");
    // The FSRS due of 500 wins over due_at 5000, which alone would put the card outside the
    // window. Its lapses of 2.9 come out as 2.
    grade("f1", "s2", "5000", 1, "1", R"('{"due":500,"stability":2.5,"difficulty":4,"lapses":2.9}')");
    grade("f2", "s2", "700", 1, "1", R"('{"due":"soon"}')");
    grade("f3", "s3", "1999", 0, "0");
    // Due exactly at 2000, so it is left out: the end of the window is exclusive.
    grade("f4", "s1", "2000", 3, "2");
    // Due time, repetitions and interval are all zero and there is no FSRS state, so the card
    // doesn't count as studied. f3 has no repetitions or interval either but stays in, because it
    // has a due time.
    grade("never", "s1", "0", 0, "0");
    grade("neg", "s1", "-5", 0, "1");
    grade("quiz", "q1", "1", 1, "1");
    // The interval is not a whole number, and the row is left out of the plan although its due
    // time of 1 is in the window.
    grade("bad", "s1", "1", 1, "1.5");
    // An empty FSRS object is enough to keep a row of zeros in the plan; the unreadable text of
    // the next row is not.
    grade("fs0", "s2", "0", 0, "0", "'{}'");
    grade("nf", "s2", "0", 0, "0", "'not json'");
  }
  // Keys in extra replace the defaults, so a test names only what it changes.
  std::string plan(const json& extra = json::object()) {
    json args = {{"today", "2024-05-01"}, {"untilMs", 2000}};
    args.update(extra);
    return call("planner_review_due", args);
  }
  // Skips the three characters of "ok " before parsing, so it is meant for successful answers
  // only.
  static std::vector<std::string> ids(const std::string& answer) {
    std::vector<std::string> out;
    auto body = json::parse(answer.substr(3));
    for (const auto& c : body["cards"]) out.push_back(c["cardId"]);
    return out;
  }
  static json topics(const std::string& answer) { return json::parse(answer.substr(3))["topics"]; }
};

const json kCellsTopic = json::parse(
    R"({"correct":0,"courseId":"c1","courseTitle":"Biology","examDate":null,"moduleId":"m1","title":"Cells","total":0})");
// Course c9 has no row, so its title is empty while its id is still given.
const json kOrphanTopic = json::parse(
    R"({"correct":0,"courseId":"c9","courseTitle":"","examDate":null,"moduleId":"m2","title":"Orphan","total":0})");

TEST_F(ReviewDue, OfflineThePlanComesFromTheLocalProgress) {
  go_offline();
  auto answer = plan();
  ASSERT_EQ(answer.substr(0, 3), "ok ");
  // Sorted by due time: -5, 0, 500, 700, three at 1000, then 1999.
  EXPECT_EQ(ids(answer), (std::vector<std::string>{"neg", "fs0", "f1", "f2", "B", "a", "ab", "f3"}));
  auto body = json::parse(answer.substr(3));
  EXPECT_EQ(body["offline"], true);
  EXPECT_EQ(body["truncated"], false);
  EXPECT_EQ(body["cards"][2].dump(),
            R"({"cardId":"f1","difficulty":4.0,"dueAt":500,"lapses":2,"moduleId":"m2","setId":"s2","stability":2.5})");
  EXPECT_EQ(body["cards"][3]["dueAt"], 700) << "a text FSRS due falls back to due_at";
  EXPECT_EQ(topics(answer), json({kCellsTopic, kOrphanTopic})) << "m3 has neither a kept topic nor a title";

  struct Case {
    std::string label, kept;
    json topics;
  };
  // A kept topic replaces the one built from the module's row, and it is also what lets m3, which
  // has no such row, appear at all. Entries without a text moduleId are passed over.
  const Case cases[] = {
      {"the last kept topic of a module wins, as stored",
       R"([{"moduleId":"m2","label":"first"},{"moduleId":"m2","label":"kept"},{"moduleId":5},"x"])",
       {kCellsTopic, {{"label", "kept"}, {"moduleId", "m2"}}}},
      {"a kept object is no list", R"({"moduleId":"m1"})", {kCellsTopic, kOrphanTopic}},
      {"kept text that is not JSON", "[", {kCellsTopic, kOrphanTopic}},
      {"a kept topic for a module without a title", R"( [{"moduleId":"m3","x":1}] )",
       {kCellsTopic, kOrphanTopic, {{"moduleId", "m3"}, {"x", 1}}}},
  };
  for (const auto& c : cases) {
    // Writes the same key that an online reply fills, here with text of the test's choosing.
    ASSERT_TRUE(db::kv_set("planner.review.topics", c.kept));
    EXPECT_EQ(topics(plan()), c.topics) << c.label;
  }

  EXPECT_EQ(ids(plan({{"untilMs", 1000}})), (std::vector<std::string>{"neg", "fs0", "f1", "f2"}))
      << "due at the window's end is not due";
  // Even the earliest card, due at -5, is not before an end of -5, so the list is empty but the
  // call still succeeds.
  EXPECT_EQ(ids(plan({{"untilMs", -5}})), std::vector<std::string>{});
  db::reset_db_for_test();
  EXPECT_EQ(plan(), std::string("err ") + test::kNetworkText) << "no database: the service's text";
}

TEST_F(ReviewDue, OfflineTheListStopsAtThreeThousand) {
  go_offline();
  for (int total : {3000, 3001}) {
    // Removes the fixture's rows so that the number of due cards is exactly total.
    execute("DELETE FROM card_progress");
    // Card i is due at 4000 - i, so a higher number is due earlier. With 3001 rows, k03001 is due
    // at 999 and comes first, and k00001, due at 3999, is the one cut off.
    execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(total) +
            ") INSERT INTO card_progress (card_id, set_id, due_at, repetitions, interval_days) "
            "SELECT printf('k%05d', i), 's1', 4000 - i, 1, 1 FROM n");
    auto body = json::parse(plan({{"untilMs", 5000}}).substr(3));
    ASSERT_EQ(body["cards"].size(), 3000u);
    // Exactly 3000 cards is a full list, not a truncated one.
    EXPECT_EQ(body["truncated"], total == 3001);
    EXPECT_EQ(body["cards"][0]["cardId"], total == 3001 ? "k03001" : "k03000") << "the earliest due remain";
  }
}

TEST_F(ReviewDue, OnlineTheServicesPlanIsTakenWithTheUnsentGradesMergedIn) {
  struct Days {
    json days;
    std::string target;
  };
  // A null days gives the default of 14, and other values are held to 1 through 31: 0 becomes 1
  // and 45 becomes 31.
  const Days days[] = {{nullptr, "days=14"}, {0, "days=1"}, {45, "days=31"}, {7, "days=7"}, {1, "days=1"}};
  // With no pending rows the cards keep the service's order, z before y. The reply's own offline
  // flag is overwritten with false, null topics become an empty list, and truncated is passed
  // through whatever its type.
  const json unsorted = json::parse(R"({"cards":[{"cardId":"z","dueAt":5},{"cardId":"y","dueAt":1}],"topics":null,
      "offline":true,"truncated":"as sent"})");
  for (const auto& d : days) {
    expect_exchange("planner_review_due", {{"today", "2024 05/01"}, {"untilMs", 2000}, {"days", d.days}}, "GET",
                    "/planner/review/due?today=2024%2005%2F01&" + d.target, "", Reply::json(200, unsorted),
                    R"(ok {"cards":[{"cardId":"z","dueAt":5},{"cardId":"y","dueAt":1}],"offline":false,"topics":[],)"
                    R"("truncated":"as sent"})");
  }
  // An empty topics list is stored too, as "[]".
  EXPECT_EQ(db::kv_get("planner.review.topics")->value_or("<none>"), "[]");

  // A reply that is no object gives an empty plan, not an error and not the offline plan.
  for (const json& odd : {json::array({1}), json("x"), json()}) {
    svc.on("GET", "/planner/review/due", Reply::json(200, odd));
    EXPECT_EQ(plan(), R"(ok {"cards":[],"offline":false,"topics":[]})") << odd;
  }

  // One pending row, even one without an entry, sorts the service's cards.
  execute("UPDATE card_progress SET pending = 1 WHERE card_id = 'never'");
  svc.on("GET", "/planner/review/due", Reply::json(200, unsorted));
  EXPECT_EQ(ids(plan()), (std::vector<std::string>{"y", "z"}));

  execute("UPDATE card_progress SET pending = 1 WHERE card_id IN ('a', 'f4', 'f3', 'f1')");
  const json topics = json::parse(R"([{"moduleId":"m3","title":"T"},{"moduleId":7}])");
  // Card a moves from the service's due time of 1 to its local 1000 and loses "extra", since the
  // whole entry is replaced. It stays although its module m1 has no topic here; only cards that
  // the service did not list need one.
  svc.on("GET", "/planner/review/due",
         Reply::json(200, {{"cards", json::parse(R"([{"cardId":"a","dueAt":1,"extra":true},{"cardId":"f4","dueAt":3},
             {"cardId":"z","dueAt":1500},{"dueAt":1200},"odd"])")},
                           {"topics", topics}}));
  // a is replaced by its local grade, f4 dropped (no longer due), f3 added (due, and its module has a
  // topic; f1's module has none); a card without a readable due time sorts as 0.
  EXPECT_EQ(plan(),
            R"(ok {"cards":["odd",)"
            R"({"cardId":"a","difficulty":0.0,"dueAt":1000,"lapses":0,"moduleId":"m1","setId":"s1","stability":0.0},)"
            R"({"dueAt":1200},{"cardId":"z","dueAt":1500},)"
            R"({"cardId":"f3","difficulty":0.0,"dueAt":1999,"lapses":0,"moduleId":"m3","setId":"s3","stability":0.0}],)"
            R"("offline":false,"topics":[{"moduleId":"m3","title":"T"},{"moduleId":7}]})");
  // The topics are stored as received, including the entry whose moduleId is a number.
  EXPECT_EQ(db::kv_get("planner.review.topics")->value_or("<none>"), topics.dump());
}

TEST_F(ReviewDue, TopicsAreNotKeptInAScopeOpenedMidRequest) {
  // The handler runs while the request is open, so the user changes after it is sent and before
  // its reply is handled.
  svc.on("GET", "/planner/review/due", [](const test::Recorded&) {
    EXPECT_TRUE(db::switch_user_scope("other@example.com"));
    return Reply::json(200, {{"topics", {{{"moduleId", "m1"}}}}});
  });
  EXPECT_EQ(plan(), R"(ok {"cards":[],"offline":false,"topics":[{"moduleId":"m1"}]})");
  EXPECT_EQ(db::kv_get("planner.review.topics")->value_or("<none>"), "<none>");
  // Back to the scope the request started in, to show that its database was not written either.
  ASSERT_TRUE(db::open_scope_db(db::kGuestScope));
  EXPECT_EQ(db::kv_get("planner.review.topics")->value_or("<none>"), "<none>");
}

TEST_F(ReviewDue, ArgumentErrorsSendNothing) {
  const std::string prefix = "err invalid args ";
  EXPECT_EQ(call("planner_review_due", {{"untilMs", 1}}),
            prefix + "`today` for command `planner_review_due`: command planner_review_due missing required key today");
  EXPECT_EQ(call("planner_review_due", {{"today", "t"}, {"days", -1}, {"untilMs", 1}}),
            prefix + "`days` for command `planner_review_due`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(call("planner_review_due", {{"today", "t"}, {"untilMs", 1.5}}),
            prefix + "`untilMs` for command `planner_review_due`: invalid type: floating point `1.5`, expected i64");
  // Null counts as absent for the optional days, but not for the required untilMs.
  EXPECT_EQ(call("planner_review_due", {{"today", "t"}, {"untilMs", nullptr}}),
            prefix + "`untilMs` for command `planner_review_due`: invalid type: null, expected i64");
  EXPECT_TRUE(svc.requests().empty());
}

}  // namespace
}  // namespace tw::api
