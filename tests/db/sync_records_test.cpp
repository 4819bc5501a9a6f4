/*
 * Feeds JSON texts to `read_snapshot` and `read_delta` and checks the records or the error text
 * that comes back. A record may arrive as an object with named fields or as an array in field
 * order, and the tests pin defaults, optional fields and strict types for both forms. Two small
 * helpers flatten a result to one string, which the error tables compare by its start only, so
 * whatever follows in a message is free to vary.
 */
#include <gtest/gtest.h>

#include "db/sync_records.hpp"

namespace tw::db {
namespace {

// The error of a payload, or "<ok>".
std::string snapshot_error(std::string_view body) {
  auto r = read_snapshot(body);
  return r ? "<ok>" : r.error();
}
std::string delta_error(std::string_view body) {
  auto r = read_delta(body);
  return r ? "<ok>" : r.error();
}

// A backward search from position 0 can match only at the start, so this is a prefix test that
// does not scan the rest of `s`.
bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

TEST(SnapshotReader, ShapesAndDefaults) {
  auto empty = read_snapshot("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->courses.empty());
  // An absent `terms` stays unset, while the null below gives an empty list. The sync depends on
  // the difference: unset leaves the stored list alone.
  EXPECT_FALSE(empty->terms);
  auto nulls = read_snapshot(R"({"courses":null,"terms":null,"other":{"x":[1]}})");
  ASSERT_TRUE(nulls);
  ASSERT_TRUE(nulls->terms);
  EXPECT_TRUE(nulls->terms->empty());

  // Covers an object with an unknown field, an array in the order id, code, title, and a repeated
  // id. The reader does not merge duplicates, so "1" counts twice and three courses come back.
  auto snap = read_snapshot(R"({"courses":[
      {"id":"1","title":"T","credits":3,"year":2025,"meetings":[{"d":1}],"instructors":"Ann","termId":7,"x":{}},
      ["2","C2","Two"],
      {"id":"1","title":"again","termId":"","credits":3.5}],
    "terms":[{"id":1},null,"x"]})");
  ASSERT_TRUE(snap) << snap.error();
  ASSERT_EQ(snap->courses.size(), 3u);
  const auto& c = snap->courses[0];
  // `credits` takes a JSON integer and widens it; the reverse, 2025.0 for the integer `year`, is
  // an error.
  EXPECT_EQ(c.credits, 3.0);
  EXPECT_EQ(c.year, 2025);
  EXPECT_EQ(c.meetings->dump(), R"([{"d":1}])");
  EXPECT_EQ(*c.instructors, "Ann");
  // A numeric term id becomes text, 7 giving "7", while the empty string in the third course
  // counts as no term.
  EXPECT_EQ(c.term_id, std::optional<std::string>("7"));
  EXPECT_FALSE(c.code);
  EXPECT_EQ(snap->courses[1].code, std::optional<std::string>("C2"));
  // The array stops after the title, and the optional elements past its end are left unset.
  EXPECT_FALSE(snap->courses[1].color);
  EXPECT_FALSE(snap->courses[2].term_id);
  // Elements of `terms` are not checked for shape, so the object, the null and the string all
  // count.
  EXPECT_EQ(snap->terms->size(), 3u);
  // The snapshot itself may also be an array, with the courses first; `terms` is then unset
  // because the array ends before it.
  auto array_form = read_snapshot(R"([[{"id":"1","title":"t"}]])");
  ASSERT_TRUE(array_form);
  EXPECT_FALSE(array_form->terms);
}

TEST(SnapshotReader, Errors) {
  struct Case {
    const char* body;
    const char* error_start;
  };
  // Blank text is read as null, hence the first two messages. The number in an `invalid length`
  // error for a short array is the index of the first required element that is missing, not the
  // array's size: `["1"]` has an id at 0, may lack the code at 1, and fails on the title at 2. A
  // field given as null still counts as seen, so a second `code` or `terms` is a duplicate.
  // 9223372036854775808 is one above the largest signed 64-bit integer, which makes it a bad value
  // and not a bad type.
  const Case cases[] = {
      {"", "invalid type: null, expected struct Snapshot"},
      {" \n ", "invalid type: null, expected struct Snapshot"},
      {"5", "invalid type: integer `5`, expected struct Snapshot"},
      {"{} {}", "trailing characters"},
      {R"({"courses":{}})", "invalid type: map, expected a sequence"},
      {R"({"courses":[5]})", "invalid type: integer `5`, expected struct SnapCourse"},
      {R"({"courses":[{"id":"1"}]})", "missing field `title`"},
      {R"({"courses":[{}]})", "missing field `id`"},
      {R"({"courses":[{"id":"1","title":"t","code":null,"code":"x"}]})", "duplicate field `code`"},
      {R"({"courses":[{"id":42,"title":"t"}]})", "invalid type: integer `42`, expected a string"},
      {R"({"courses":[{"id":"1","title":"t","credits":"3"}]})", "invalid type: string \"3\", expected f64"},
      {R"({"courses":[{"id":"1","title":"t","year":2025.0}]})", "invalid type: floating point `2025.0`, expected i64"},
      {R"({"courses":[{"id":"1","title":"t","year":9223372036854775808}]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"courses":[["1"]]})", "invalid length 2, expected struct SnapCourse with 14 elements"},
      {R"({"courses":[[]]})", "invalid length 0, expected struct SnapCourse with 14 elements"},
      {R"({"courses":[["1",null,"t",null,null,null,null,null,null,null,null,null,null,null,"extra"]]})",
       "trailing characters"},
      {R"([[],[],[]])", "trailing characters"},
      {R"({"courses":[],"courses":[]})", "duplicate field `courses`"},
      {R"({"terms":null,"terms":[]})", "duplicate field `terms`"},
  };
  // Streams the body and the full message, since a table row has no name to identify it when it
  // fails.
  for (const auto& c : cases) EXPECT_TRUE(starts_with(snapshot_error(c.body), c.error_start)) << c.body << " -> " << snapshot_error(c.body);
}

TEST(DeltaReader, ShapesAndDefaults) {
  auto empty = read_delta("{}");
  ASSERT_TRUE(empty);
  // A missing cursor gives an empty string, not an error, although an explicit null is refused.
  EXPECT_EQ(empty->cursor, "");
  EXPECT_FALSE(empty->full);
  // Mixes both record forms in one delta and adds an unknown nested field, which must be skipped
  // without disturbing the rest.
  auto d = read_delta(R"({
    "cursor":"c 1&x","full":false,"deleted":[{"kind":"quiz","id":"q1"},["lesson","l"]],
    "modules":[{"id":"m","courseId":"c","title":"t"},["m2","c","t2",-3]],
    "documents":[{"id":"d","replacesId":42},{"id":"e","replacesId":-7},{"id":"f","replacesId":""},{"id":"g","replacesId":true},
                 {"id":"h","moduleId":"","sizeBytes":null}],
    "flashcards":[{}],"quizzes":null,"animVideos":[["m",null,"v"]],
    "materialNotes":[{"materialId":"a","mode":"brief"}],
    "cardProgress":[["c1","s1",true],{"cardId":"c2","setId":"s","mastered":false,"easeFactor":3,"intervalDays":-1,"fsrs":"x"}],
    "quizScores":[{"setId":"q","bestPct":120},["q2","m",-5]],
    "unknown":{"deep":[1,2,{"a":null}]}})");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->cursor, "c 1&x");
  ASSERT_EQ(d->deleted.size(), 2u);
  EXPECT_EQ(d->deleted[1].kind, "lesson");
  EXPECT_EQ(d->modules[0].position, 0);
  // In array form the position is the fourth element, and negative values are kept; the object
  // without one gets 0.
  EXPECT_EQ(d->modules[1].position, -3);
  // The id of the replaced document may be a number and is kept as text with its sign. An empty
  // string or a value of another type, such as true, gives no id and no error.
  EXPECT_EQ(d->documents[0].replaces_id, std::optional<std::string>("42"));
  EXPECT_EQ(d->documents[1].replaces_id, std::optional<std::string>("-7"));
  EXPECT_FALSE(d->documents[2].replaces_id);
  EXPECT_FALSE(d->documents[3].replaces_id);
  // Unlike `replacesId`, an empty `moduleId` is kept as an empty string and not turned into an
  // absent one.
  EXPECT_EQ(d->documents[4].module_id, std::optional<std::string>(""));
  // An artifact has no required field, so `{}` still makes one record, while a null list makes
  // none.
  EXPECT_EQ(d->flashcards.size(), 1u);
  EXPECT_TRUE(d->quizzes.empty());
  // The id is the third element of an artifact in array form, after the module id and one that may
  // be null.
  EXPECT_EQ(d->anim_videos[0].id, std::optional<std::string>("v"));
  // Only the first three elements are given, so the numbers after them fall back to zero.
  EXPECT_EQ(d->card_progress[0].ease_factor, 0.0);
  EXPECT_TRUE(d->card_progress[0].mastered);
  EXPECT_EQ(d->card_progress[1].ease_factor, 3.0);
  EXPECT_EQ(d->card_progress[1].interval_days, -1);
  // `fsrs` is kept as whatever JSON value came, here a plain string.
  EXPECT_EQ(*d->card_progress[1].fsrs, "x");
  // The reader does not clamp percentages: 120 and -5 both pass through unchanged.
  EXPECT_EQ(d->quiz_scores[0].best_pct, 120);
  EXPECT_EQ(d->quiz_scores[0].module_id, "");
  EXPECT_EQ(d->quiz_scores[1].best_pct, -5);
}

TEST(DeltaReader, Errors) {
  struct Case {
    const char* body;
    const char* error_start;
  };
  // Unlike the snapshot, a delta must be an object, so `[]` is refused. Field names match exactly:
  // `course_id` is an unknown field, and the error is that `courseId` is missing. Errors inside
  // `modules` are held back: with `[5]` there and a bad cursor after it, the cursor is reported.
  // Of two bad lists, `quizzes`, which stands first in the text, is named. Too many elements give
  // `trailing characters` for a tombstone but a length error with the real size for the other
  // lists tried here. An unknown field is ignored, yet its value must still be valid JSON.
  const Case cases[] = {
      {"", "invalid type: null, expected struct LibDelta"},
      {"[]", "invalid type: sequence, expected struct LibDelta"},
      {R"({"cursor":17})", "invalid type: integer `17`, expected a string"},
      {R"({"cursor":null})", "invalid type: null, expected a string"},
      {R"({"full":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"full":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"deleted":{}})", "invalid type: map, expected a sequence"},
      {R"({"deleted":["x"]})", "invalid type: string \"x\", expected struct Tombstone"},
      {R"({"deleted":[{"id":"x"}]})", "missing field `kind`"},
      {R"({"deleted":[["quiz"]]})", "invalid length 1, expected struct Tombstone with 2 elements"},
      {R"({"deleted":[["a","b","c"]]})", "trailing characters"},
      {R"({"modules":{}})", "invalid type: map, expected a sequence"},
      {R"({"modules":[null]})", "invalid type: null, expected struct LibModule"},
      {R"({"modules":[{"id":"m","course_id":"c","title":"t"}]})", "missing field `courseId`"},
      {R"({"modules":[{"id":"m","courseId":"c","title":"t","title":"t"}]})", "duplicate field `title`"},
      {R"({"modules":[{"id":"m","courseId":"c","title":"t","position":2.0}]})", "invalid type: floating point `2.0`, expected i64"},
      {R"({"modules":[{"id":"m","courseId":"c","title":"t","position":null}]})", "invalid type: null, expected i64"},
      {R"({"modules":[["m","c"]]})", "invalid length 2, expected struct LibModule with 4 elements"},
      {R"({"modules":[["m","c","t",1,5]]})", "invalid length 5, expected fewer elements in array"},
      {R"({"modules":[],"modules":[]})", "duplicate field `modules`"},
      {R"({"modules":[5],"cursor":7})", "invalid type: integer `7`, expected a string"},
      {R"({"quizzes":[5],"modules":[6]})", "invalid type: integer `5`, expected struct LibArtifact"},
      {R"({"documents":[{"id":"d"},{"id":"e","materialPos":null},{"id":"f"}]})", "invalid type: null, expected i64"},
      {R"({"documents":[{"id":"d","sizeBytes":9223372036854775808}]})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"materialNotes":[{"mode":"x"}]})", "missing field `materialId`"},
      {R"({"cardProgress":[{"cardId":"c","setId":"s","mastered":1}]})", "invalid type: integer `1`, expected a boolean"},
      {R"({"cardProgress":[{"cardId":"c"}]})", "missing field `setId`"},
      {R"({"cardProgress":[{"card_id":"c","setId":"s","mastered":true}]})", "missing field `cardId`"},
      {R"({"cardProgress":[{"cardId":"c","setId":"s","mastered":true,"fsrs":null,"fsrs":{}}]})", "duplicate field `fsrs`"},
      {R"({"cardProgress":[{"cardId":"c","setId":"s","mastered":true,"dueAt":null}]})", "invalid type: null, expected i64"},
      {R"({"cardProgress":[["c","s"]]})", "invalid length 2, expected struct LibCardProgress with 8 elements"},
      {R"({"cardProgress":[["c","s",true,0,0,0,0,null,1]]})", "invalid length 9, expected fewer elements in array"},
      {R"({"quizScores":[{"setId":"q","bestPct":87.5}]})", "invalid type: floating point `87.5`, expected i64"},
      {R"({"quizScores":[{"setId":"q"}]})", "missing field `bestPct`"},
      {R"({"quizScores":[{"setId":"q","moduleId":null,"bestPct":1}]})", "invalid type: null, expected a string"},
      {R"({"quizScores":[["q"]]})", "invalid length 2, expected struct LibQuizScore with 4 elements"},
      {R"({"quizScores":[[]]})", "invalid length 0, expected struct LibQuizScore with 4 elements"},
      {R"({"flashcards":[{"cardCount":12.5}]})", "invalid type: floating point `12.5`, expected i64"},
      {R"({"flashcards":[[null,null,null,null,null,null,null]]})", "invalid length 7, expected fewer elements in array"},
      {R"({"unknown":[1,}})", "expected value"},
  };
  for (const auto& c : cases) EXPECT_TRUE(starts_with(delta_error(c.body), c.error_start)) << c.body << " -> " << delta_error(c.body);
}

}  // namespace
}  // namespace tw::db
