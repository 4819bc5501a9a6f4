/*
 * Covers the writes that store module lists and settle card grades after a sync. The upsert
 * command is driven through call, where "null" means success and a failure is text starting with
 * "error: ". Card grades go through plain functions: one builds the payload to send, and another
 * clears the pending flag afterwards if the stored row still equals what was sent. The database is
 * opened by the tests that need it, because some inputs must be handled without one.
 */
#include <cmath>

#include "command_fixture.hpp"
#include "db/card_sync.hpp"

namespace tw::db::testing {
namespace {

using nlohmann::json;

class LocalWrites : public CommandTest {};

TEST_F(LocalWrites, UpsertIgnoresNonArraysWithoutADatabase) {
  // Non-arrays and an empty array must succeed before the guard is asked for.
  for (json modules : {json::object(), json("x"), json(nullptr), json::array()})
    EXPECT_EQ(call("db_upsert_modules", {{"modules", modules}}), "null") << modules;
  // A non-empty array needs the database even though its one element is not an object.
  EXPECT_EQ(call("db_upsert_modules", {{"modules", json::array({json(5)})}}), "error: db not initialised");
  EXPECT_EQ(call("db_upsert_modules").rfind("error: invalid args `modules` for command `db_upsert_modules`", 0), 0u);
}

TEST_F(LocalWrites, UpsertSkipsAndDefaults) {
  open_guest();
  // created_at is set so that the check below can show that an upsert replaces the whole row and
  // resets it to NULL.
  exec("INSERT INTO modules (id, course_id, title, position, created_at) VALUES ('m1', 'old', 'Old', 9, '2024')");
  // Numeric course ids become text. A title that is not a string becomes empty, and a position
  // that is not an integer fitting in 64 signed bits becomes 0: 2.0, "2" and 18446744073709551615
  // all do. Elements without a non-empty text id or a usable courseId are skipped without an
  // error, and for the repeated m8 the last one wins.
  auto modules = json::parse(R"([
    {"id": "m1", "courseId": 42, "title": "Moved", "position": -3},
    {"id": "m2", "courseId": "c", "position": 2.0},
    {"id": "m3", "courseId": "c", "title": 5, "position": "2"},
    {"id": "m4", "courseId": 12.5, "position": 18446744073709551615},
    {"id": 7, "courseId": "c"}, {"id": "", "courseId": "c"}, {"id": "m5"}, {"id": "m6", "courseId": null},
    {"id": "m7", "courseId": ""}, "not an object",
    {"id": "m8", "courseId": "c", "title": "first"}, {"id": "m8", "courseId": "c", "title": "second", "position": 4}
  ])");
  EXPECT_EQ(call("db_upsert_modules", {{"modules", modules}}), "null");
  EXPECT_EQ(rows("SELECT id, course_id, title, position, created_at FROM modules ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"m1", "42", "Moved", "-3", "NULL"},
                                                   {"m2", "c", "", "0", "NULL"},
                                                   {"m3", "c", "", "0", "NULL"},
                                                   {"m4", "12.5", "", "0", "NULL"},
                                                   {"m8", "c", "second", "4", "NULL"}}));
}

TEST_F(LocalWrites, FailedUpsertLeavesNothingHalfWritten) {
  open_guest();
  // Lets the first module in and aborts on the second, so the empty table below proves that the
  // insert of a was rolled back.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON modules WHEN NEW.id = 'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto modules = json::parse(R"([{"id": "a", "courseId": "c"}, {"id": "bad", "courseId": "c"}, {"id": "z", "courseId": "c"}])");
  EXPECT_EQ(call("db_upsert_modules", {{"modules", modules}}), "error: refused");
  EXPECT_TRUE(rows("SELECT id FROM modules").empty());
  EXPECT_EQ(call("db_upsert_modules", {{"modules", json::array({modules[0]})}}), "null");  // the connection is usable
}

TEST(CardSync, JsonColumnValue) {
  EXPECT_EQ(json_column_value(std::nullopt), nullptr);
  // Trailing characters make the text invalid, whereas surrounding whitespace is accepted.
  for (const char* bad : {"", "{\"a\":1}x", "nul", "[1,"}) EXPECT_EQ(json_column_value(bad), nullptr) << bad;
  EXPECT_EQ(json_column_value(" \n{\"d\":1.5}\n "), json({{"d", 1.5}}));
}

TEST(CardSync, GradePayload) {
  EXPECT_EQ(card_grade_payload("s", true, 2.5, -1, 3, 1700, nullptr).dump(),
            R"({"dueAt":1700,"easeFactor":2.5,"intervalDays":-1,"mastered":true,"repetitions":3,"setId":"s"})");
  // JSON has no NaN, so it is written as null. An fsrs value that is an array is dropped just like
  // null, and v is then absent as well.
  EXPECT_EQ(card_grade_payload("s", false, std::nan(""), 0, 0, 0, json::array()).dump(),
            R"({"dueAt":0,"easeFactor":null,"intervalDays":0,"mastered":false,"repetitions":0,"setId":"s"})");
  json fsrs = json::parse(R"({"due":5,"stability":1.25,"nested":{"a":[1,null]}})");
  auto body = card_grade_payload("s", false, 2.36, 1, 1, 9, fsrs);
  EXPECT_EQ(body["v"], 2);
  EXPECT_EQ(body["fsrs"], fsrs);
}

TEST_F(LocalWrites, MarkCardSyncedClearsOnlyTheGradeThatWasSent) {
  EXPECT_EQ(mark_card_synced("c", {}).error(), "db not initialised");
  open_guest();
  exec(R"(INSERT INTO card_progress (card_id, set_id, mastered, pending, ease_factor, interval_days, repetitions,
          due_at, fsrs) VALUES ('c', 's', 1, 1, 2.36, 4, 2, 1000, '{"due":1}'))");
  // These values must equal the stored row, because the update compares them before it clears
  // pending.
  CardProgressValues sent{"s", 1, 2.36, 4, 2, 1000, std::string(R"({"due":1})")};

  // A second grade lands while the first is in flight: the first's success must not clear it.
  exec(R"(UPDATE card_progress SET interval_days = 9, fsrs = '{"due":2}' WHERE card_id = 'c')");
  ASSERT_TRUE(mark_card_synced("c", sent));
  EXPECT_EQ(rows("SELECT pending FROM card_progress")[0][0], "1");

  CardProgressValues second{"s", 1, 2.36, 9, 2, 1000, std::string(R"({"due":2})")};
  ASSERT_TRUE(mark_card_synced("c", second));
  EXPECT_EQ(rows("SELECT pending FROM card_progress")[0][0], "0");

  exec("UPDATE card_progress SET pending = 1, fsrs = NULL");
  // The absent value has to match a NULL column, which a plain = in SQL would not do.
  second.fsrs.reset();
  ASSERT_TRUE(mark_card_synced("c", second));
  EXPECT_EQ(rows("SELECT pending FROM card_progress")[0][0], "0");
  // Matching no row is a success, just as for an outdated grade.
  EXPECT_TRUE(mark_card_synced("no such card", second));
}

}  // namespace
}  // namespace tw::db::testing
