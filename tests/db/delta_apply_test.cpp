/*
 * Tests how a library delta, sent as JSON, changes the guest database. Each test seeds tables with
 * SQL, passes a delta to the fixture's apply, and compares the rows afterwards. Between them they
 * cover a full replacement, deletions, new and changed entries, the merging of progress and scores
 * with local values, and a failure midway. The position reached is kept under the key
 * `sync.cursor` and is checked along with the tables.
 */
#include "db/delta_apply.hpp"
#include "db/kv.hpp"
#include "db_fixture.hpp"

namespace tw::db::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class DeltaApply : public DbTest {
 protected:
  // The base set-up must come first, since it resets the database state and sets the data root in
  // which the guest scope is then opened.
  void SetUp() override {
    DbTest::SetUp();
    open_guest();
  }

  // Reads `body` as a delta and applies it in one transaction, committing only on success.
  Status apply(std::string_view body) {
    auto delta = read_delta(body);
    EXPECT_TRUE(delta) << delta.error();
    if (!delta) return fail(delta.error());
    // Declared before the transaction, so the guard is released after the transaction has ended.
    auto g = db_guard();
    auto tx = Transaction::begin(g->conn());
    if (!tx) return fail(tx.error());
    // Leaving here drops the transaction without a commit, which undoes whatever the delta had
    // already written.
    if (auto r = apply_library_delta(g->conn(), *delta); !r) return r;
    return tx->commit();
  }
};

TEST_F(DeltaApply, FullDeltaWipesTheLibraryOnly) {
  exec(R"sql(
    INSERT INTO courses (id, title) VALUES ('c', 'C');
    INSERT INTO modules (id, course_id, title) VALUES ('m', 'c', 'M');
    INSERT INTO documents (id) VALUES ('d');
    INSERT INTO artifacts VALUES ('m', 'quiz');
    INSERT INTO set_meta (set_id, module_id, kind) VALUES ('s', 'm', 'quiz');
    INSERT INTO material_notes VALUES ('a', 'b');
    INSERT INTO card_progress (card_id, set_id) VALUES ('k', 's');
    INSERT INTO quiz_scores (set_id, module_id, best_pct) VALUES ('s', 'm', 5);
    INSERT INTO artifact_cache (kind, set_id, module_id, content) VALUES ('quiz', 's', 'm', '{}');
  )sql");
  // A full delta clears the library before storing its own entries. It also lists course `c` as
  // deleted, yet that row must survive.
  ASSERT_TRUE(apply(R"({"cursor":"9","full":true,"deleted":[{"kind":"course","id":"c"}],
                       "modules":[{"id":"m2","courseId":"c","title":"New"}]})"));
  EXPECT_EQ(rows("SELECT id FROM modules"), (Rows{{"m2"}}));
  for (const char* t : {"documents", "artifacts", "set_meta", "material_notes"})
    EXPECT_EQ(rows(std::string("SELECT COUNT(*) FROM ") + t)[0][0], "0") << t;
  // Courses, progress, scores and cached content outlive the wipe, even though the set they refer
  // to is gone from set_meta.
  for (const char* t : {"courses", "card_progress", "quiz_scores", "artifact_cache"})
    EXPECT_EQ(rows(std::string("SELECT COUNT(*) FROM ") + t)[0][0], "1") << t;
  EXPECT_EQ(*kv_get("sync.cursor"), std::optional<std::string>("9"));
}

TEST_F(DeltaApply, TombstonesOfEveryKind) {
  exec(R"sql(
    INSERT INTO courses (id, title) VALUES ('c', 'C'), ('c2', 'C2');
    INSERT INTO modules (id, course_id, title) VALUES ('m', 'c', 'M');
    INSERT INTO documents (id) VALUES ('d'), ('d2');
    INSERT INTO artifacts VALUES ('m', 'quiz');
    INSERT INTO set_meta (set_id, module_id, kind) VALUES ('q1', 'm', 'quiz'), ('v1', 'm', 'video'), ('k', 'm', 'quiz');
    INSERT INTO artifact_cache (kind, set_id, module_id, content) VALUES ('quiz', 'q1', 'm', '{}'), ('video', 'v1', 'm', '{}');
  )sql");
  // A deletion may be an object or a pair such as `["animVideo","v1"]`, which removes a set stored
  // as `video`. Kinds are matched exactly: `Quiz` and `lesson` are skipped without an error, so
  // set `k` stays.
  ASSERT_TRUE(apply(R"({"cursor":"2","deleted":[{"kind":"course","id":"c"},{"kind":"module","id":"m"},
      {"kind":"document","id":"d"},{"kind":"quiz","id":"q1"},["animVideo","v1"],{"kind":"Quiz","id":"k"},
      {"kind":"lesson","id":"k"}]})"));
  EXPECT_EQ(rows("SELECT id FROM courses"), (Rows{{"c2"}}));
  EXPECT_TRUE(rows("SELECT id FROM modules").empty());
  EXPECT_EQ(rows("SELECT id FROM documents"), (Rows{{"d2"}}));
  // Set `k` also shows that deleting module `m` does not take the module's sets with it.
  EXPECT_EQ(rows("SELECT set_id FROM set_meta"), (Rows{{"k"}}));
  EXPECT_TRUE(rows("SELECT * FROM artifact_cache").empty());
  // The artifacts row stays although both its module and the quiz `q1` were deleted.
  EXPECT_EQ(rows("SELECT kind FROM artifacts"), (Rows{{"quiz"}}));
}

TEST_F(DeltaApply, ModulesDocumentsSetsAndNotes) {
  exec("INSERT INTO modules (id, course_id, title, created_at) VALUES ('m', 'c', 'Old', '2024')");
  // An entry's own kind overrides its list, so `fq` is stored as a quiz and takes its 5 questions,
  // not its 9 cards. An empty kind falls back to the list's. An entry without an id still marks
  // its module's artifact, while one without a module is dropped.
  ASSERT_TRUE(apply(R"({"cursor":"3",
    "modules":[{"id":"m","courseId":"c2","title":"New","position":4}],
    "documents":[{"id":"d","moduleId":"m","materialPos":2,"sizeBytes":10,"replacesId":7,"createdAt":"t"}],
    "flashcards":[{"moduleId":"m","id":"f","cardCount":12,"name":"Deck"},{"moduleId":"m","kind":"quiz","id":"fq","questionCount":5,"cardCount":9}],
    "quizzes":[{"moduleId":"m","id":"q"},{"moduleId":"m","id":"same","questionCount":1}],
    "podcasts":[{"moduleId":"m","id":"p","cardCount":3,"questionCount":3},{"id":"nomodule"},{"moduleId":"m2"}],
    "animVideos":[{"moduleId":"m","id":"av"}],
    "references":[{"moduleId":"m","id":"same","kind":""}],
    "materialNotes":[{"materialId":"a","mode":"brief"},{"materialId":"a","mode":"brief"}]})"));
  // The incoming module replaces the whole row: created_at was 2024 and becomes null because the
  // delta does not give it.
  EXPECT_EQ(rows("SELECT course_id, title, position, created_at FROM modules"), (Rows{{"c2", "New", "4", "NULL"}}));
  EXPECT_EQ(rows("SELECT module_id, material_pos, size_bytes, replaces_id, created_at, filename FROM documents"),
            (Rows{{"m", "2", "10", "7", "t", "NULL"}}));
  // `same` comes first as a quiz and then as a reference, and the later one wins. The podcast's
  // counts are ignored, so its item_count is 0.
  EXPECT_EQ(rows("SELECT set_id, kind, item_count, name FROM set_meta ORDER BY set_id"),
            (Rows{{"av", "video", "0", "NULL"},
                  {"f", "flashcards", "12", "Deck"},
                  {"fq", "quiz", "5", "NULL"},
                  {"p", "podcast", "0", "NULL"},
                  {"q", "quiz", "0", "NULL"},
                  {"same", "reference", "0", "NULL"}}));
  // Artifacts are recorded per module and kind, so several quizzes share one row and `m2` appears
  // without any set.
  EXPECT_EQ(rows("SELECT module_id, kind FROM artifacts ORDER BY module_id, kind"),
            (Rows{{"m", "flashcards"}, {"m", "podcast"}, {"m", "quiz"}, {"m", "reference"}, {"m", "video"}, {"m2", "podcast"}}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM material_notes")[0][0], "1");
}

TEST_F(DeltaApply, CardProgressKeepsPendingLocalGrades) {
  exec(R"sql(INSERT INTO card_progress (card_id, set_id, mastered, pending, ease_factor, interval_days, fsrs) VALUES
      ('synced', 's', 0, 0, 2.0, 1, '{"due":1}'), ('local', 's', 1, 1, 2.8, 9, '{"due":9}'))sql");
  // An ease factor of 0 or below becomes 2.5. An fsrs value that is not an object, such as `"x"`,
  // leaves the stored one in place, and an object is stored as compact text with its keys sorted.
  ASSERT_TRUE(apply(R"({"cardProgress":[
      {"cardId":"synced","setId":"s2","mastered":true,"easeFactor":0,"intervalDays":3,"dueAt":5,"fsrs":"x"},
      {"cardId":"local","setId":"s","mastered":false,"easeFactor":2.1,"intervalDays":1,"fsrs":{"due":2}},
      {"cardId":"new","setId":"s","mastered":false,"easeFactor":-1,"fsrs":{"b":1,"a":[1.5]}},
      {"cardId":"keep","setId":"s","mastered":false,"easeFactor":2.36}]})"));
  // `local` has a grade still pending, so nothing the delta says about it is taken, while `synced`
  // is overwritten.
  EXPECT_EQ(rows("SELECT card_id, set_id, mastered, pending, ease_factor, interval_days, due_at, fsrs FROM card_progress "
                 "ORDER BY card_id"),
            (Rows{{"keep", "s", "0", "0", "2.36", "0", "0", "NULL"},
                  {"local", "s", "1", "1", "2.8", "9", "0", R"({"due":9})"},
                  {"new", "s", "0", "0", "2.5", "0", "0", R"({"a":[1.5],"b":1})"},
                  {"synced", "s2", "1", "0", "2.5", "3", "5", R"({"due":1})"}}));
  // A delta without a cursor stores an empty one.
  EXPECT_EQ(*kv_get("sync.cursor"), std::optional<std::string>(""));
}

TEST_F(DeltaApply, QuizScoresMergeHigherAndLater) {
  exec(R"sql(INSERT INTO quiz_scores (set_id, module_id, best_pct, taken_at, pending) VALUES
      ('a', 'm', 90, '2024-01-01 00:00:00', 1), ('b', 'm', 10, '2024-01-01 00:00:00', 0))sql");
  // Each score keeps the higher percentage and the later time: `a` stays at max(90, 70) = 90 but
  // moves to 2025. Times are in milliseconds, so 1000 is one second past 1970, and 0 means no
  // time. Percentages are held to 0 to 100, and an empty set id is skipped.
  ASSERT_TRUE(apply(R"({"quizScores":[
      {"setId":"a","moduleId":"m2","bestPct":70,"attemptedAt":1735689600000},
      {"setId":"b","bestPct":50,"attemptedAt":0},
      {"setId":"hi","moduleId":"m","bestPct":120},
      {"setId":"lo","moduleId":"m","bestPct":-5,"attemptedAt":1000},
      {"setId":"","moduleId":"m","bestPct":5}]})"));
  // The pending mark on `a` survives the merge, and `b` keeps module `m` because its entry names
  // none.
  EXPECT_EQ(rows("SELECT set_id, module_id, best_pct, taken_at, pending FROM quiz_scores ORDER BY set_id"),
            (Rows{{"a", "m2", "90", "2025-01-01 00:00:00", "1"},
                  {"b", "m", "50", "2024-01-01 00:00:00", "0"},
                  {"hi", "m", "100", "NULL", "0"},
                  {"lo", "m", "0", "1970-01-01 00:00:01", "0"}}));
}

TEST_F(DeltaApply, FailureLeavesNothingOfTheDelta) {
  ASSERT_TRUE(kv_set("sync.cursor", "old"));
  // The trigger makes the card_progress insert fail, while the other parts of the delta are valid
  // by themselves.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON card_progress BEGIN SELECT RAISE(ABORT, 'card refused'); END");
  auto r = apply(R"({"cursor":"new","modules":[{"id":"m","courseId":"c","title":"t"}],
      "documents":[{"id":"d"}],"quizzes":[{"moduleId":"m","id":"q"}],
      "cardProgress":[{"cardId":"k","setId":"q","mastered":true}]})");
  ASSERT_FALSE(r);
  // The database's own message reaches the caller unchanged.
  EXPECT_EQ(r.error(), "card refused");
  for (const char* t : {"modules", "documents", "set_meta", "artifacts"})
    EXPECT_EQ(rows(std::string("SELECT COUNT(*) FROM ") + t)[0][0], "0") << t;
  // The cursor is undone with the rows, so it cannot point past changes that were not stored.
  EXPECT_EQ(*kv_get("sync.cursor"), std::optional<std::string>("old"));
}

}  // namespace
}  // namespace tw::db::testing
