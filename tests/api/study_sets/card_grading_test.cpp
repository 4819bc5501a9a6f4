// Card grades are stored locally first and then sent; the schedules are read back from the local rows.
#include <future>
#include <thread>

#include "db/guard.hpp"
#include "db/library_sync.hpp"
#include "db/scope.hpp"
#include "study_sets_fixture.hpp"

namespace tw::api {
namespace {

using nlohmann::json;
using test::Reply;

// Runs grade_card and flashcard_schedules against a fake service and a card_progress table,
// comparing requests and rows as exact text. grade() builds the arguments, call() or
// expect_exchange() runs the command, and row() renders what the table then holds for one card.
// The last field, pending, is 1 while a stored grade has not been accepted by the service and 0
// once it has. Cases inside a test share one database, so a row carries over from one case to the
// next.
class CardGrading : public StudySetsWithDatabase {
 protected:

  // The card's row as "set|mastered|ease|interval|repetitions|due|fsrs|pending" ("<none>" without one).
  static std::string row(const std::string& card_id) {
    auto guard = db::db_guard();
    if (!guard) return "<" + guard.error() + ">";
    // COALESCE turns an SQL NULL into the text NULL, which lets fsrs be read into a string and
    // keeps "no state" apart from a stored {}.
    auto stmt = guard->conn().query(
        "SELECT set_id, mastered, ease_factor, interval_days, repetitions, due_at, COALESCE(fsrs, 'NULL'), pending "
        "FROM card_progress WHERE card_id = ?1",
        card_id);
    if (!stmt || !*stmt->step()) return "<none>";
    std::string set, fsrs;
    std::int64_t mastered, interval, reps, due, pending;
    double ease;
    EXPECT_TRUE(stmt->read(set, mastered, ease, interval, reps, due, fsrs, pending));
    // Dumping the ease through json prints the short form, 2.36 or 2.0, where std::to_string would
    // give 2.360000.
    return set + "|" + std::to_string(mastered) + "|" + json(ease).dump() + "|" + std::to_string(interval) + "|" +
           std::to_string(reps) + "|" + std::to_string(due) + "|" + fsrs + "|" + std::to_string(pending);
  }
};

// Apart from the parameters the values are fixed, so expected rows differ in set, ease, state and
// pending alone. A null fsrs leaves the key out; a test that wants an explicit null has to add it
// afterwards.
json grade(const std::string& card, const std::string& set, double ease, json fsrs = nullptr) {
  json args = {{"cardId", card}, {"setId", set},          {"mastered", true}, {"easeFactor", ease},
               {"intervalDays", 6}, {"repetitions", 2}, {"dueAt", 1700000000000LL}};
  if (!fsrs.is_null()) args["fsrs"] = std::move(fsrs);
  return args;
}

const json kFsrs = json::parse(R"({"due":1700000000000,"stability":3.2,"difficulty":5.1,"lapses":0})");
// The same object as kFsrs, with its keys in the sorted order in which nlohmann::json dumps them.
// It is expected both in the request body and in the fsrs column.
const std::string kFsrsText = R"({"difficulty":5.1,"due":1700000000000,"lapses":0,"stability":3.2})";
const std::string kSm2 = R"("dueAt":1700000000000,"easeFactor":)";

TEST_F(CardGrading, WorkedExamples) {
  struct Case {
    std::string label;
    json args;
    std::string target, body, row_after;
  };
  // The body is cut after easeFactor because a state, when sent, sorts in right behind it. The
  // tail lacks its closing brace because "v":2 follows setId when there is a state.
  const std::string base = R"({"dueAt":1700000000000,"easeFactor":)";
  const std::string sm2_tail = R"(,"intervalDays":6,"mastered":true,"repetitions":2,"setId":"s1")";
  // The order matters, since c1's row is carried along. The first case stores ease 2.36 and a
  // state. The next sends 0.0 as given but stores 2.5, and the state stays because none came with
  // it; text, array and null states are likewise neither sent nor stored. An empty object does
  // count as a state: it replaces the old one and adds "v":2. Grading under s2 then rewrites the
  // same row, which still holds {}.
  const Case cases[] = {
      {"first grade with a state", grade("c1", "s1", 2.36, kFsrs), "/flashcards/cards/c1/grade",
       base + "2.36,\"fsrs\":" + kFsrsText + sm2_tail + ",\"v\":2}", "s1|1|2.36|6|2|1700000000000|" + kFsrsText + "|0"},
      {"ease 0 without a state keeps it", grade("c1", "s1", 0), "/flashcards/cards/c1/grade",
       base + "0.0" + sm2_tail + "}", "s1|1|2.5|6|2|1700000000000|" + kFsrsText + "|0"},
      {"negative ease, text state", grade("c1", "s1", -1.3, "x"), "/flashcards/cards/c1/grade",
       base + "-1.3" + sm2_tail + "}", "s1|1|2.5|6|2|1700000000000|" + kFsrsText + "|0"},
      {"array state", grade("c1", "s1", -1.3, {1}), "/flashcards/cards/c1/grade", base + "-1.3" + sm2_tail + "}",
       "s1|1|2.5|6|2|1700000000000|" + kFsrsText + "|0"},
      {"null state", [] { auto a = grade("c1", "s1", -1.3); a["fsrs"] = nullptr; return a; }(),
       "/flashcards/cards/c1/grade", base + "-1.3" + sm2_tail + "}", "s1|1|2.5|6|2|1700000000000|" + kFsrsText + "|0"},
      {"empty state", grade("c1", "s1", 2.0, json::object()), "/flashcards/cards/c1/grade",
       base + "2.0,\"fsrs\":{}" + sm2_tail + ",\"v\":2}", "s1|1|2.0|6|2|1700000000000|{}|0"},
      {"another set moves the row", grade("c1", "s2", 2.0), "/flashcards/cards/c1/grade",
       base + "2.0" + R"(,"intervalDays":6,"mastered":true,"repetitions":2,"setId":"s2"})",
       "s2|1|2.0|6|2|1700000000000|{}|0"},
      {"an id with a slash and a blank", grade("a/b c", "s1", 2.5), "/flashcards/cards/a%2Fb%20c/grade",
       base + "2.5" + sm2_tail + "}", "<a/b c>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    expect_exchange("grade_card", c.args, "POST", c.target, c.body, Reply::json(200, {{"ok", true}}), "ok null");
    // <a/b c> is a marker for the case that grades another card. Its row is under the raw id
    // although the target is percent-encoded, and fsrs is NULL because that card has had no state.
    if (c.row_after == "<a/b c>") EXPECT_EQ(row("a/b c"), "s1|1|2.5|6|2|1700000000000|NULL|0");
    else EXPECT_EQ(row("c1"), c.row_after);
  }
}

// The command answers ok whether the service replies 500 or cannot be reached, because the grade
// is already in the table. Without a database there is nowhere to store it, and that is an error.
TEST_F(CardGrading, AGradeTheServiceDidNotTakeStaysPending) {
  svc.on("POST", "/flashcards/cards/c1/grade", Reply::json(500, json::object()));
  EXPECT_EQ(call("grade_card", grade("c1", "s1", 2.36, kFsrs)), "ok null");
  EXPECT_EQ(row("c1"), "s1|1|2.36|6|2|1700000000000|" + kFsrsText + "|1");
  go_offline();
  EXPECT_EQ(call("grade_card", grade("c2", "s1", 2.6)), "ok null");
  EXPECT_EQ(row("c2"), "s1|1|2.6|6|2|1700000000000|NULL|1");

  db::reset_db_for_test();
  EXPECT_EQ(call("grade_card", grade("c3", "s1", 2.6)), "err db not initialised");
}

TEST_F(CardGrading, ArgumentErrorsWriteAndSendNothing) {
  struct Case {
    json args;
    std::string error;
  };
  // Starts from a valid grade, so the changed field is the sole reason for the refusal.
  auto with = [](const char* key, json value) {
    auto a = grade("c1", "s1", 2.5);
    a[key] = std::move(value);
    return a;
  };
  const Case cases[] = {
      {with("intervalDays", 1.5), "invalid args `intervalDays` for command `grade_card`: invalid type: floating point "
                                  "`1.5`, expected i64"},
      {with("mastered", 1), "invalid args `mastered` for command `grade_card`: invalid type: integer `1`, expected a "
                            "boolean"},
      {[] { auto a = grade("c1", "s1", 2.5); a.erase("dueAt"); return a; }(),
       "invalid args `dueAt` for command `grade_card`: command grade_card missing required key dueAt"},
      {with("easeFactor", "2.5"), "invalid args `easeFactor` for command `grade_card`: invalid type: string \"2.5\", "
                                  "expected f64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("grade_card", c.args), "err " + c.error);
    // All cases grade c1, so a row here would mean that something was written before the arguments
    // had been checked.
    EXPECT_EQ(row("c1"), "<none>");
  }
  EXPECT_TRUE(svc.requests().empty());
}

// A grade made while an earlier one of the same card is in flight is the one that stays pending, and the
// library sync sends it.
TEST_F(CardGrading, ANewerGradeIsNotClearedByAnEarlierOnesAnswer) {
  std::promise<void> release;
  // Setting the promise lets the held-back answer go. The future is shared because the handler
  // captures it by copy, which a plain std::future does not allow.
  auto released = release.get_future().share();
  svc.on("POST", "/flashcards/cards/c1/grade", [released](const test::Recorded& r) {
    // The answer is chosen by ease, not by arrival: 2.1 gets a late 200, the 2.7 grade a 500 at
    // once.
    if (r.json()["easeFactor"] == 2.1) {
      released.wait();
      return Reply::json(200, json::object());
    }
    return Reply::json(500, json::object());
  });
  std::string first;
  std::thread a([&] { first = call("grade_card", grade("c1", "s1", 2.1)); });
  // Once the request has arrived, the 2.1 grade is in the table already. Without this wait 2.7
  // could be stored first and then be overwritten by 2.1.
  ASSERT_TRUE(svc.wait_for_requests(1));
  EXPECT_EQ(call("grade_card", grade("c1", "s1", 2.7)), "ok null");
  // Released after the second call has returned, so the 200 for 2.1 meets a row that holds 2.7.
  release.set_value();
  a.join();
  EXPECT_EQ(first, "ok null");
  EXPECT_EQ(row("c1"), "s1|1|2.7|6|2|1700000000000|NULL|1");

  // Drops the two earlier posts, so the count below covers the sync alone.
  svc.clear_requests();
  svc.on("POST", "/flashcards/cards/c1/grade", Reply::json(200, json::object()));
  svc.on("GET", "/onboarding/sync", Reply::empty(304));
  svc.on("GET", "/sync/delta", Reply::empty(304));
  db::reset_sync_started_for_test();
  EXPECT_TRUE(db::run_library_sync());
  auto posted = svc.requests_to("POST", "/flashcards/cards/c1/grade");
  // One post, not two: the table keeps one row per card, so the overwritten 2.1 is not sent again.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].json()["easeFactor"], 2.7);
  EXPECT_EQ(row("c1"), "s1|1|2.7|6|2|1700000000000|NULL|0");
}

TEST_F(CardGrading, SchedulesListTheSetsReadableRows) {
  // k1's mastered 2 is listed as true. k2's unreadable state becomes null while the row stays in
  // the list; k3 is dropped whole because its interval 1.5 is no integer; k5 belongs to another
  // set.
  execute(R"(INSERT INTO card_progress (card_id, set_id, mastered, pending, ease_factor, interval_days, repetitions,
      due_at, fsrs) VALUES
      ('k1', 's1', 2, 1, 2.5, 3, 1, 100, '{"due":5,"stability":1.5}'),
      ('k2', 's1', 0, 0, 1.3, 0, 0, 0, 'not json'),
      ('k3', 's1', 1, 0, 2.5, 1.5, 0, 0, NULL),
      ('k4', 's1', 0, 0, 2, 7, 2, 9, NULL),
      ('k5', 's2', 1, 0, 2.5, 1, 1, 1, NULL))");
  auto listed = json::parse(call("flashcard_schedules", {{"setId", "s1"}}).substr(3));
  // Sorted here so that the test does not depend on the order in which the command lists the rows.
  std::sort(listed.begin(), listed.end(), [](const json& x, const json& y) { return x["cardId"] < y["cardId"]; });
  EXPECT_EQ(listed.dump(),
            R"([{"cardId":"k1","dueAt":100,"easeFactor":2.5,"fsrs":{"due":5,"stability":1.5},"intervalDays":3,)"
            R"("mastered":true,"repetitions":1},)"
            R"({"cardId":"k2","dueAt":0,"easeFactor":1.3,"fsrs":null,"intervalDays":0,"mastered":false,"repetitions":0},)"
            R"({"cardId":"k4","dueAt":9,"easeFactor":2.0,"fsrs":null,"intervalDays":7,"mastered":false,"repetitions":2}])");
  EXPECT_EQ(call("flashcard_schedules", {{"setId", "none"}}), "ok []");
  EXPECT_EQ(call("flashcard_schedules", {{"setId", 5}}),
            "err invalid args `setId` for command `flashcard_schedules`: invalid type: integer `5`, expected a string");
  db::reset_db_for_test();
  EXPECT_EQ(call("flashcard_schedules", {{"setId", "s1"}}), "err db not initialised");
}

}  // namespace
}  // namespace tw::api
