/*
 * Runs the read commands against rows inserted with raw SQL and compares their JSON replies,
 * mostly as exact text, so key order and number format are part of what is checked. A command's
 * failure arrives in the same reply string, prefixed with "error: ". The guest database is opened
 * during set-up, so a test that needs it closed must reset it first. One plain test calls the
 * progress formula directly, and the figures expected from the module commands follow the same
 * rule.
 */
#include <thread>

#include "command_fixture.hpp"
#include "db/course_queries.hpp"
#include "db/kv.hpp"
#include "db/terms.hpp"

namespace tw::db::testing {
namespace {

using nlohmann::json;

class LocalQueries : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    open_guest();
  }
};

TEST_F(LocalQueries, CoursesCarryEveryMemberInKeyOrder) {
  EXPECT_EQ(call("db_courses"), "[]");
  // The JSON columns cover the fallbacks: NULL, unparsable text and text with trailing characters
  // become [], while valid JSON passes through, even a bare null or an object. Two courses share
  // position 1, and Zeta must precede beta, which neither insertion order nor a case-insensitive
  // title order would give.
  exec(R"sql(
    INSERT INTO courses (id, code, title, description, credits, term, year, meetings, assessments, grade, instructors,
                         position, term_id, exam_date, color) VALUES
      ('2', NULL, 'beta', NULL, 4, NULL, NULL, NULL, 'null', NULL, '{"a":1}', 1, NULL, NULL, NULL),
      ('1', 'C1', 'Zeta', 'd', 3.5, 'Fall', 2025, ' [{"day":"Mon"}] ', 'not json', 'A', '[]', 1, 't1', '2025-05-01', '#fff'),
      ('3', NULL, 'first', NULL, NULL, NULL, NULL, '[1] x', NULL, NULL, NULL, 0, NULL, NULL, NULL);
  )sql");
  EXPECT_EQ(call("db_courses"),
            R"([{"assessments":[],"code":null,"color":null,"credits":null,"description":null,"examDate":null,)"
            R"("grade":null,"id":"3","instructors":[],"meetings":[],"term":null,"termId":null,"title":"first","year":null},)"
            R"({"assessments":[],"code":"C1","color":"#fff","credits":3.5,"description":"d","examDate":"2025-05-01",)"
            R"("grade":"A","id":"1","instructors":[],"meetings":[{"day":"Mon"}],"term":"Fall","termId":"t1","title":"Zeta","year":2025},)"
            R"({"assessments":null,"code":null,"color":null,"credits":4.0,"description":null,"examDate":null,)"
            R"("grade":null,"id":"2","instructors":{"a":1},"meetings":[],"term":null,"termId":null,"title":"beta","year":null}])");
  // 2025.5 has no integer form, so SQLite keeps it as a real even in an INTEGER column. One such
  // row fails the whole reply instead of being skipped.
  exec("UPDATE courses SET year = 2025.5 WHERE id = '3'");
  EXPECT_EQ(call("db_courses"), "error: Invalid column type Real at index: 6, name: year");
}

TEST_F(LocalQueries, CourseModulesFiguresAndWorkedExamples) {
  exec(R"sql(
    INSERT INTO modules (id, course_id, title, position) VALUES
      ('m1', 'c', 'Worked', 0), ('m2', 'c', 'Half', 1), ('m3', 'c', 'Empty', 2), ('m4', 'c', 'Pass', 3),
      ('m5', 'c', 'Fail', 4), ('x', 'other', 'Elsewhere', 0);
    -- m1: M=2 (two documents of one material, one loose, one replacement), C=40, K=10, Q=20, W=1500
    INSERT INTO documents (id, module_id, material_id, replaces_id) VALUES
      ('d1', 'm1', 'mat', NULL), ('d2', 'm1', 'mat', NULL), ('d3', 'm1', NULL, NULL), ('d4', 'm1', NULL, 'd3');
    INSERT INTO set_meta (set_id, module_id, kind, item_count) VALUES
      ('f1', 'm1', 'flashcards', 40), ('q1', 'm1', 'quiz', 20), ('qz_as_mid_1', 'm1', 'quiz', 50),
      ('f2', 'm2', 'flashcards', 2), ('q4', 'm4', 'quiz', 10), ('q5', 'm5', 'quiz', 10);
    INSERT INTO quiz_scores (set_id, module_id, best_pct) VALUES
      ('q1', 'm1', 75), ('qz_as_mid_1', 'm1', 100), ('q4', 'm4', 80), ('q5', 'm5', 79);
    INSERT INTO artifacts (module_id, kind) VALUES ('m1', 'quiz'), ('m1', 'flashcards');
  )sql");
  // Gives f1 its ten mastered cards. Of the two added next, b1 is not mastered and leaves that
  // count at 10, while b0 makes one of two in f2.
  for (int i = 0; i < 10; ++i) exec("INSERT INTO card_progress (card_id, set_id, mastered) VALUES ('a" + std::to_string(i) + "', 'f1', 1)");
  exec("INSERT INTO card_progress (card_id, set_id, mastered) VALUES ('b0', 'f2', 1), ('b1', 'f1', 0)");
  auto reply = json::parse(call("db_course_modules", {{"courseId", "c"}}));
  ASSERT_EQ(reply.size(), 5u);
  // quizBest is 75, not 100, because the qz_as_ set is left out here, and it stays out of the
  // percentage too. The 55 fits 10 for having material, 10 for a set of 40 cards, 35 * 10/40 =
  // 8.75 for mastery and 35 * 0.75 = 26.25 for the quiz. Artifact kinds come back sorted, not in
  // insertion order.
  EXPECT_EQ(reply[0].dump(),
            R"({"artifacts":["flashcards","quiz"],"id":"m1","materials":2,"passed":false,"pct":55,"position":0,"quizBest":75,"title":"Worked"})");
  EXPECT_EQ(reply[1]["pct"], 18);  // one of two cards mastered: 17.5, away from zero
  // A module without a quiz score reports null, which keeps "not taken" apart from a score of 0.
  EXPECT_EQ(reply[2].dump(),
            R"({"artifacts":[],"id":"m3","materials":0,"passed":false,"pct":0,"position":2,"quizBest":null,"title":"Empty"})");
  // 80 passes and 79 does not, so the pass mark is inclusive.
  EXPECT_EQ(reply[3]["passed"], true);
  EXPECT_EQ(reply[4]["passed"], false);
  EXPECT_EQ(call("db_course_modules", {{"courseId", "none"}}), "[]");
  // rfind with position 0 tests for a prefix, leaving the rest of the message free to vary.
  EXPECT_EQ(call("db_course_modules", {{"courseId", 5}}).rfind("error: invalid args `courseId` for command `db_course_modules`", 0), 0u);
}

// The arguments are whether there is material, the card count, the mastered count, the question
// count and the sum of questions times best percentage. For example, 20 questions at 75 give 1500.
TEST(ModuleProgress, RuleAndRounding) {
  EXPECT_EQ(module_progress_pct(true, 40, 10, 20, 1500), 55);
  // 10 for material plus 35 * 1/2 = 17.5 makes 27.5, rounded up to 28. Two cards earn no bonus for
  // size.
  EXPECT_EQ(module_progress_pct(true, 2, 1, 0, 0), 28);
  EXPECT_EQ(module_progress_pct(false, 40, 50, 0, 0), 45);  // more mastered than cards: the full 35
  // 10 for the 40 cards plus 35 * 10/40 = 8.75 makes 18.75, rounded to 19.
  EXPECT_EQ(module_progress_pct(false, 40, 10, 0, 0), 19);
  // 1000 of a possible 2000 is half of the quiz's 35, so 17.5 becomes 18. Twenty questions earn no
  // size bonus.
  EXPECT_EQ(module_progress_pct(false, 0, 0, 20, 1000), 18);
  // 10 + 10 + 17.5 for material and cards, then 10 + 28 for 30 questions at 80, makes 75.5 and
  // rounds to 76.
  EXPECT_EQ(module_progress_pct(true, 40, 20, 30, 2400), 76);
  EXPECT_EQ(module_progress_pct(true, 30, 30, 30, 30000), 100);  // capped
}

TEST_F(LocalQueries, CourseProgressAndModuleCounts) {
  EXPECT_EQ(call("db_course_progress"), "{}");
  EXPECT_EQ(call("db_module_counts"), "{}");
  // The course holding just an unscored syllabus must vanish from both replies, while b's module,
  // which gets a score below, is counted.
  exec("INSERT INTO modules (id, course_id, title) VALUES ('s', 'only-syllabus', 'Course Syllabus'), "
       "('s2', 'b', 'course syllabus')");
  for (int i = 0; i < 8; ++i)
    exec("INSERT INTO modules (id, course_id, title) VALUES ('a" + std::to_string(i) + "', 'a', 'M')");
  // A module's best set decides: a0 has 80 and 40 and is completed, a1 stops at 79. One of eight
  // is 12.5, which rounds to 13.
  exec("INSERT INTO quiz_scores (set_id, module_id, best_pct) VALUES ('q1', 'a0', 80), ('q2', 'a0', 40), "
       "('q3', 'a1', 79), ('q4', 's2', 85)");
  EXPECT_EQ(call("db_course_progress"),
            R"({"a":{"completed":1,"pct":13,"total":8},"b":{"completed":1,"pct":100,"total":1}})");
  EXPECT_EQ(call("db_module_counts"), R"({"a":8,"b":1})");
  // Four more modules reach the pass mark, making 5 of 8.
  exec("INSERT INTO quiz_scores (set_id, module_id, best_pct) VALUES ('q5', 'a2', 90), ('q6', 'a3', 90), "
       "('q7', 'a4', 90), ('q8', 'a5', 95)");
  EXPECT_EQ(json::parse(call("db_course_progress"))["a"]["pct"], 63);  // 62.5 away from zero
}

TEST_F(LocalQueries, CourseAssessments) {
  // The type is the text between the qz_as_ prefix and the next underscore, so qz_as_midterm_1
  // gives midterm and a bare prefix gives an empty type. QZ-AS-1 is also picked up, as SQL LIKE
  // would do by ignoring case and reading _ as any character, but it lacks the literal prefix and
  // falls back to quiz. The flashcard set and the set whose module does not exist are left out.
  exec(R"sql(
    INSERT INTO modules (id, course_id, title) VALUES ('m1', 'c', 'Course Syllabus'), ('m2', 'c', 'B');
    INSERT INTO set_meta (set_id, module_id, kind, item_count, name) VALUES
      ('qz_as_midterm_1', 'm1', 'quiz', 12, 'Mid'), ('qz_as_final', 'm2', 'quiz', 5, NULL),
      ('qz_as_', 'm2', 'quiz', 1, 'x'), ('QZ-AS-1', 'm2', 'quiz', 2, 'y'), ('qz_as_flash', 'm2', 'flashcards', 3, 'z'),
      ('qz_as_gone', 'missing', 'quiz', 3, 'w');
    INSERT INTO quiz_scores (set_id, module_id, best_pct) VALUES ('qz_as_midterm_1', 'm1', 0), ('qz_as_final', 'm2', 91);
  )sql");
  // A best score of 0 is reported as 0, and null is kept for sets without a score. A NULL name
  // becomes an empty string.
  EXPECT_EQ(call("db_course_assessments", {{"courseId", "c"}}),
            R"([{"bestScorePct":0,"moduleId":"m1","name":"Mid","questionCount":12,"setId":"qz_as_midterm_1","type":"midterm"},)"
            R"({"bestScorePct":91,"moduleId":"m2","name":"","questionCount":5,"setId":"qz_as_final","type":"final"},)"
            R"({"bestScorePct":null,"moduleId":"m2","name":"x","questionCount":1,"setId":"qz_as_","type":""},)"
            R"({"bestScorePct":null,"moduleId":"m2","name":"y","questionCount":2,"setId":"QZ-AS-1","type":"quiz"}])");
  EXPECT_EQ(call("db_course_assessments", {{"courseId", "none"}}), "[]");
}

TEST_F(LocalQueries, ModuleDocumentsLooseDocumentsAndReplacements) {
  exec(R"sql(
    INSERT INTO documents (id, module_id, material_pos, created_at, filename, size_bytes, replaces_id, status) VALUES
      ('d2', 'm', 1, '2024-01-01', 'b.pdf', 10, NULL, NULL),
      ('d1', 'm', 0, '2025-01-01', 'a.pdf', NULL, NULL, 'ready'),
      ('d0', 'm', 0, NULL, 'z.pdf', NULL, NULL, NULL),
      ('r1', 'm', 0, '2025-02-01', 'a2.pdf', NULL, 'd1', 'processing'),
      ('loose', NULL, 0, NULL, 'l.pdf', 3, NULL, NULL);
  )sql");
  auto ids = [&](const std::string& reply) {
    std::vector<std::string> out;
    for (auto& d : json::parse(reply)) out.push_back(d["id"]);
    return out;
  };
  // Documents sort by material_pos, then by creation time with NULL first: d0 and d1 share
  // position 0, and d2 comes last despite its earlier date. The replacement r1 is not listed here
  // but by db_module_replacements.
  EXPECT_EQ(ids(call("db_module_documents", {{"moduleId", "m"}})), (std::vector<std::string>{"d0", "d1", "d2"}));
  // A document without a module is addressed as if it were one, by "file-" plus its id.
  EXPECT_EQ(call("db_module_documents", {{"moduleId", "file-loose"}}),
            R"([{"createdAt":null,"errorReason":null,"filename":"l.pdf","id":"loose","materialId":null,)"
            R"("materialKind":null,"materialTitle":null,"mime":null,"pageCount":null,"refineStatus":null,)"
            R"("sizeBytes":3,"sourceUrl":null,"status":null,"updatedAt":null}])");
  // d1 belongs to a module, so the file- form does not find it. The prefix is also case-sensitive
  // and needs an id after it.
  EXPECT_EQ(call("db_module_documents", {{"moduleId", "file-d1"}}), "[]");
  EXPECT_EQ(call("db_module_documents", {{"moduleId", "File-loose"}}), "[]");
  EXPECT_EQ(call("db_module_documents", {{"moduleId", "file-"}}), "[]");
  EXPECT_EQ(call("db_module_replacements", {{"moduleId", "m"}}),
            R"([{"createdAt":"2025-02-01","errorReason":null,"filename":"a2.pdf","id":"r1","materialTitle":null,)"
            R"("replacesId":"d1","status":"processing","updatedAt":null}])");
  exec("UPDATE documents SET size_bytes = 1.5 WHERE id = 'd2'");
  // The index counts the columns of the query, not of the table, where size_bytes is at 13
  // counting from 0. Reordering the select list changes this message.
  EXPECT_EQ(call("db_module_documents", {{"moduleId", "m"}}), "error: Invalid column type Real at index: 12, name: size_bytes");
}

TEST_F(LocalQueries, MaterialNotes) {
  // An argument the command does not know is ignored.
  EXPECT_EQ(call("db_material_notes", {{"unused", 1}}), "[]");
  exec("INSERT INTO material_notes VALUES ('a', 'brief'), ('a', 'full'), ('', '')");
  auto notes = json::parse(call("db_material_notes"));
  EXPECT_EQ(notes.size(), 3u);
  // Searched for instead of indexed, so the test does not depend on row order.
  EXPECT_NE(std::find(notes.begin(), notes.end(), json{{"materialId", ""}, {"mode", ""}}), notes.end());
  // Offset 2 is just past the opening brace and quote, which proves materialId is the first key.
  EXPECT_EQ(notes[0].dump().find("materialId"), 2u);
}

TEST_F(LocalQueries, ModuleSummary) {
  exec(R"sql(
    INSERT INTO courses (id, title, code) VALUES ('c', 'Course', NULL);
    INSERT INTO modules (id, course_id, title, position) VALUES ('m', 'c', 'Mod', 3), ('orphan', 'gone', 'O', 0),
      ('q', 'c', 'Quiz only', 0);
    INSERT INTO documents (id, module_id, material_id) VALUES ('a', 'm', 'x'), ('b', 'm', 'x'), ('c2', 'm', 'x'),
      ('d', 'm', NULL);
    INSERT INTO documents (id, module_id, material_title, filename) VALUES ('n', NULL, '', 'notes.pdf');
    INSERT INTO set_meta (set_id, module_id, kind, item_count) VALUES ('f', 'm', 'flashcards', 40),
      ('q1', 'm', 'quiz', 30), ('qz_as_x', 'm', 'quiz', 50), ('qq', 'q', 'quiz', 10);
    INSERT INTO quiz_scores (set_id, module_id, best_pct) VALUES ('q1', 'm', 80), ('qz_as_x', 'm', 100);
    INSERT INTO artifacts VALUES ('m', 'quiz');
  )sql");
  for (int i = 0; i < 20; ++i) exec("INSERT INTO card_progress (card_id, set_id, mastered) VALUES ('k" + std::to_string(i) + "', 'f', 1)");
  // Unlike in db_course_modules, the counts and quizBest include the qz_as_ set, giving 80
  // questions and 100. The percentage still leaves it out: 20 of 40 cards and 30 questions at 80
  // give 76. Three documents of material x and one loose document make 2 materials.
  EXPECT_EQ(call("db_module", {{"id", "m"}}),
            R"({"artifacts":["quiz"],"counts":{"flashcards":{"items":40,"mastered":20,"sets":1},"quiz":{"items":80,"sets":2}},)"
            R"("courseCode":null,"courseId":"c","courseTitle":"Course","id":"m","materials":2,"pct":76,"position":3,"quizBest":100,"title":"Mod"})");
  // The blank material title falls back to the filename, and the 10 percent comes from the
  // material alone.
  EXPECT_EQ(call("db_module", {{"id", "file-n"}}),
            R"({"artifacts":[],"counts":{},"courseCode":null,"courseId":"","courseTitle":null,"id":"file-n","materials":1,"pct":10,"position":0,"quizBest":null,"title":"notes.pdf"})");
  EXPECT_EQ(json::parse(call("db_module", {{"id", "orphan"}}))["courseTitle"], nullptr);
  // The mastered count belongs to flashcards, so a module with just quizzes has no such key.
  EXPECT_EQ(call("db_module", {{"id", "q"}}).find("mastered"), std::string::npos);
  // file-a names a document that does sit in a module, so it is as unknown here as a wrong id. The
  // reply is null, not an error.
  for (const char* missing : {"nope", "", "file-", "file-a", "FILE-n"}) EXPECT_EQ(call("db_module", {{"id", missing}}), "null") << missing;
}

TEST_F(LocalQueries, TermsWithCourseCounts) {
  EXPECT_EQ(call("db_terms"), "[]");
  ASSERT_TRUE(kv_set("terms.list", R"([{"id":7,"name":"Fall","courses":99},{"id":"t2"},{"id":""},{"name":"no id"},"x",null,{"id":7.5}])"));
  // No local course: ids become text, counts are left as they were.
  EXPECT_EQ(call("db_terms"), R"([{"courses":99,"id":"7","name":"Fall"},{"id":"t2"},{"id":""},{"name":"no id"},"x",null,{"id":"7.5"}])");
  // Once courses exist, stored counts are overwritten: 99 becomes 2, and terms without a course
  // get 0. Entries without a usable id stay untouched, and the unknown term zz adds no entry.
  exec("INSERT INTO courses (id, title, term_id) VALUES ('1', 'a', '7'), ('2', 'b', '7'), ('3', 'c', NULL), ('4', 'd', 'zz')");
  EXPECT_EQ(call("db_terms"), R"([{"courses":2,"id":"7","name":"Fall"},{"courses":0,"id":"t2"},{"id":""},{"name":"no id"},"x",null,{"courses":0,"id":"7.5"}])");
  // Text that does not parse and JSON that is not an array both read as an empty list.
  for (const char* stored : {"not json", "{\"id\":1}"}) {
    ASSERT_TRUE(kv_set("terms.list", stored));
    EXPECT_EQ(call("db_terms"), "[]");
  }
  EXPECT_EQ(value_as_text(json("")), std::nullopt);
  EXPECT_EQ(value_as_text(json(true)), std::nullopt);
  EXPECT_EQ(value_as_text(json(12)), std::optional<std::string>("12"));
  // A float keeps its decimal point, so 7.0 would not match a course whose term_id is 7.
  EXPECT_EQ(value_as_text(json(7.0)), std::optional<std::string>("7.0"));
  EXPECT_EQ(value_as_text(json("abc")), std::optional<std::string>("abc"));
}

TEST_F(LocalQueries, GuardErrorsReachTheReply) {
  // Undoes the open made during set-up, so the commands meet a closed database.
  reset_db_for_test();
  EXPECT_EQ(call("db_courses"), "error: db not initialised");
  EXPECT_EQ(call("db_terms"), "error: db not initialised");
  open_guest();
  // Forces a failure inside SQLite, whose own message must reach the reply unchanged.
  exec("DROP TABLE material_notes");
  EXPECT_EQ(call("db_material_notes"), "error: no such table: material_notes");
  std::thread([] {
    try {
      auto g = db_guard();
      throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
  }).join();
  EXPECT_EQ(call("db_module", {{"id", "m"}}), "error: db lock poisoned");
}

}  // namespace
}  // namespace tw::db::testing
