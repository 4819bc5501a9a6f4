// Writes into the local `courses` table: the page's own upsert, and the setters that mirror the field
// the service accepted.
#include <fmt/format.h>

#include "courses_fixture.hpp"

namespace tw::api::courses::testing {
namespace {

// ---- upsert_courses_local -----------------------------------------------------------------------

TEST_F(CoursesTest, UpsertPlacesCoursesAfterTheStoredOnesInListOrder) {
  // An empty list is accepted and stores nothing, which is why the next call still starts at
  // position 0.
  EXPECT_EQ(call("upsert_courses_local", {{"courses", json::array()}}), "ok null");
  // An element may be an object or an array in the order id, code, title, term, year. The array
  // may stop after the title, as here.
  EXPECT_EQ(call("upsert_courses_local", {{"courses", {{{"id", "a"}, {"title", "A"}}, {"b", nullptr, "B"}}}}), "ok null");
  EXPECT_EQ(rows("SELECT id, position FROM courses ORDER BY position"), (Rows{{"a", "0"}, {"b", "1"}}));

  // Position 4 on a lone row tells the two ways of numbering apart: new courses follow the highest
  // stored position and get 5, 6 and 7, where counting rows would give 1.
  exec("DELETE FROM courses; INSERT INTO courses (id, title, position) VALUES ('old', 'Old', 4)");
  // The credits sent for x are not part of what this command stores, so that column stays NULL.
  EXPECT_EQ(call("upsert_courses_local",
                 {{"courses",
                   {{{"id", "x"}, {"title", "X"}, {"code", "C1"}, {"term", "Fall"}, {"year", 2025}, {"credits", 9}},
                    {"y", "C2", "Y", "Spring", -1},
                    {"z", nullptr, "Z", nullptr}}}}),
            "ok null");
  EXPECT_EQ(rows("SELECT id, IFNULL(code, 'NULL'), title, IFNULL(term, 'NULL'), IFNULL(year, 'NULL'), position, "
                 "typeof(year), IFNULL(credits, 'NULL') FROM courses ORDER BY position"),
            (Rows{{"old", "NULL", "Old", "NULL", "NULL", "4", "null", "NULL"},
                  {"x", "C1", "X", "Fall", "2025", "5", "integer", "NULL"},
                  {"y", "C2", "Y", "Spring", "-1", "6", "integer", "NULL"},
                  {"z", "NULL", "Z", "NULL", "NULL", "7", "null", "NULL"}}));
}

TEST_F(CoursesTest, UpsertRewritesAStoredCourseWholeAndMovesItLast) {
  // Every optional column of c but the term and year starts filled, so the NULLs expected below
  // show that the upsert replaces the row and does not merge into it.
  exec(R"(INSERT INTO courses (id, code, title, credits, grade, color, exam_date, term_id, position)
          VALUES ('c', 'OLD', 'Old', 3.0, 'A', '#fff', '2025-01-01', '7', 0), ('d', NULL, 'D', NULL, NULL, NULL, NULL, NULL, 1))");
  // With c twice in one list the last one wins. The stored maximum is 1, so the first c takes
  // position 2 and the second takes 3, leaving a gap after d.
  EXPECT_EQ(call("upsert_courses_local", {{"courses", {{{"id", "c"}, {"title", "First"}}, {{"id", "c"}, {"title", "Last"}}}}}),
            "ok null");
  EXPECT_EQ(rows("SELECT id, title, IFNULL(code, 'NULL'), position, IFNULL(credits, 'NULL'), IFNULL(grade, 'NULL'), "
                 "IFNULL(color, 'NULL'), IFNULL(exam_date, 'NULL'), IFNULL(term_id, 'NULL') FROM courses ORDER BY position"),
            (Rows{{"d", "D", "NULL", "1", "NULL", "NULL", "NULL", "NULL", "NULL"},
                  {"c", "Last", "NULL", "3", "NULL", "NULL", "NULL", "NULL", "NULL"}}));
}

TEST_F(CoursesTest, UpsertRefusesTheWholeListForOneBadElement) {
  const std::string prefix = "err invalid args `courses` for command `upsert_courses_local`: ";
  // The two-element row is built with json::array because nlohmann reads a braced list of
  // string-and-value pairs as an object, which would turn ["x", null] into a member named x.
  struct Case {
    json courses;
    std::string reason;
  } cases[] = {
      {json(), "invalid type: null, expected a sequence"},
      {{{{"id", "ok"}, {"title", "T"}}, {{"id", "x"}}}, "missing field `title`"},
      {{{{"id", "x"}, {"title", "T"}, {"year", "2025"}}}, "invalid type: string \"2025\", expected i64"},
      {{{{"id", "x"}, {"title", "T"}, {"year", 2025.0}}}, "invalid type: floating point `2025.0`, expected i64"},
      {{{{"id", "x"}, {"title", "T"}, {"code", 1}}}, "invalid type: integer `1`, expected a string"},
      {{"x"}, "invalid type: string \"x\", expected struct LocalCourse"},
      {{nullptr}, "invalid type: null, expected struct LocalCourse"},
      {json::array({json::array({"x", nullptr})}), "invalid length 2, expected struct LocalCourse with 5 elements"},
      {{{"x", nullptr, "T", nullptr, 1, 2}}, "trailing characters"},
  };
  for (const auto& c : cases) {
    json args = json::object();
    if (!c.courses.is_null()) args["courses"] = c.courses;
    else args["courses"] = nullptr;
    EXPECT_EQ(call("upsert_courses_local", args), prefix + c.reason) << c.courses;
  }
  // A missing key is reported differently from an explicit null, which is the first case above.
  EXPECT_EQ(call("upsert_courses_local", json::object()),
            "err invalid args `courses` for command `upsert_courses_local`: command upsert_courses_local missing "
            "required key courses");
  // The second case starts with a valid course, so an empty table shows that the list is checked
  // to its end before anything is inserted.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM courses"), (Rows{{"0"}}));
}

TEST_F(CoursesTest, UpsertStopsAtTheFirstFailingInsertKeepingTheOnesBefore) {
  // ABORT undoes just the failing statement in SQLite. The rows c1 and c2 therefore survive, and
  // c4 and c5 are never stored. This differs from a malformed element, which keeps the whole list
  // out.
  exec("CREATE TRIGGER refuse_c3 BEFORE INSERT ON courses WHEN NEW.id = 'c3' BEGIN SELECT RAISE(ABORT, 'refused c3'); END");
  json courses = json::array();
  for (int i = 1; i <= 5; ++i) courses.push_back({fmt::format("c{}", i), nullptr, "T"});
  EXPECT_EQ(call("upsert_courses_local", {{"courses", courses}}), "err refused c3");
  EXPECT_EQ(rows("SELECT id, position FROM courses ORDER BY position"), (Rows{{"c1", "0"}, {"c2", "1"}}));

  // Even an empty list needs an open database.
  db::reset_db_for_test();
  EXPECT_EQ(call("upsert_courses_local", {{"courses", json::array()}}), "err db not initialised");
}

// ---- setters ------------------------------------------------------------------------------------

class Setters : public CoursesTest {
 protected:
  // The base set-up has to come first, since exec needs an open database. The id holds a slash and
  // a space so that the request paths must carry it escaped, as a%2Fb%20c. The columns start with
  // non-null values, so a write of NULL can be told from no write.
  void SetUp() override {
    CoursesTest::SetUp();
    exec(R"(INSERT INTO courses (id, title, credits, grade, color, exam_date, term_id, assessments, meetings)
            VALUES ('a/b c', 'T', 1.5, 'B', '#000', '2024-01-01', '7', '[]', '[]'))");
  }
  // Gives the value and its SQLite type, such as "3.0:real". The type separates an empty string
  // (":text") from NULL ("NULL:null"), and IFNULL is needed because joining NULL with text yields
  // NULL.
  std::string column(const std::string& name) {
    auto r = rows("SELECT IFNULL(" + name + ", 'NULL') || ':' || typeof(" + name + ") FROM courses WHERE id = 'a/b c'");
    return r.empty() ? "<no row>" : r[0][0];
  }
};

TEST_F(Setters, AcceptedValuesReachTheirColumns) {
  // The cases share one row and run in order, so a NULL expected after a value proves a fresh
  // write. A missing argument stores NULL just as null does, except that null assessments are kept
  // as the JSON text null. An empty grade stays an empty string.
  struct Case {
    std::string command, segment;
    json args;
    std::string column, stored;
  } cases[] = {
      {"set_course_credits", "credits", {{"credits", 3}}, "credits", "3.0:real"},
      {"set_course_credits", "credits", {{"credits", nullptr}}, "credits", "NULL:null"},
      {"set_course_credits", "credits", {{"credits", 2.25}}, "credits", "2.25:real"},
      {"set_course_credits", "credits", json::object(), "credits", "NULL:null"},
      {"set_course_grade", "grade", {{"grade", ""}}, "grade", ":text"},
      {"set_course_grade", "grade", json::object(), "grade", "NULL:null"},
      {"set_course_color", "color", {{"color", "#abc"}}, "color", "#abc:text"},
      {"set_course_exam_date", "exam-date", {{"examDate", "2025-06-01"}}, "exam_date", "2025-06-01:text"},
      {"set_course_term", "term", {{"termId", nullptr}}, "term_id", "NULL:null"},
      {"set_course_term", "term", {{"termId", "9"}}, "term_id", "9:text"},
      {"set_course_assessments", "assessments", {{"assessments", {{{"name", "Exam"}, {"weight", 0.5}}}}},
       "assessments", R"([{"name":"Exam","weight":0.5}]:text)"},
      {"set_course_assessments", "assessments", {{"assessments", nullptr}}, "assessments", "null:text"},
  };
  for (const auto& c : cases) {
    svc.on("PUT", "/courses/a%2Fb%20c/" + c.segment, Reply::empty(204));
    json args = c.args;
    args["courseId"] = "a/b c";
    EXPECT_EQ(call(c.command, args), "ok null") << c.command << " " << c.args;
    EXPECT_EQ(column(c.column), c.stored) << c.command << " " << c.args;
  }
}

TEST_F(Setters, ScheduleStoresTheMeetingsTheServiceAnswered) {
  const std::string path = "/courses/a%2Fb%20c/schedule";
  // Monday is sent while the service answers Tuesday, so the stored value shows which of the two
  // was used.
  const json sent = {{"courseId", "a/b c"}, {"meetings", {{{"day", "Mon"}}}}};
  // Order matters here: the first reply stores Tuesday, and the next four must leave it in place,
  // as they have no meetings key in a top-level object or are not JSON at all. In the last reply
  // the key is present with null, which does overwrite the column, with the text null.
  struct Case {
    Reply reply;
    std::string outcome, stored;
  } cases[] = {
      {Reply::json(200, {{"meetings", {{{"day", "Tue"}, {"at", 9}}}}}), R"(ok {"meetings":[{"at":9,"day":"Tue"}]})",
       R"([{"at":9,"day":"Tue"}]:text)"},
      {Reply::json(200, {{"other", 1}}), R"(ok {"other":1})", R"([{"at":9,"day":"Tue"}]:text)"},
      {Reply::json(200, {{{"meetings", 1}}}), R"(ok [{"meetings":1}])", R"([{"at":9,"day":"Tue"}]:text)"},
      {Reply::empty(200), "ok null", R"([{"at":9,"day":"Tue"}]:text)"},
      {Reply::text(200, "oops"), "err expected value at line 1 column 1", R"([{"at":9,"day":"Tue"}]:text)"},
      {Reply::json(200, {{"meetings", nullptr}}), R"(ok {"meetings":null})", "null:text"},
  };
  for (const auto& c : cases) {
    svc.on("PUT", path, c.reply);
    EXPECT_EQ(call("set_course_schedule", sent), c.outcome) << c.reply.body;
    EXPECT_EQ(column("meetings"), c.stored) << c.reply.body;
  }
}

TEST_F(Setters, RefusedChangesLeaveTheRowButColourIsWrittenFirst) {
  const json not_found = {{"error", {{"code", "not_found"}, {"message", "no course"}}}};
  // Each setter's path is answered with 404, so the error text below is built from the service's
  // code, message and status.
  for (const char* segment : {"credits", "grade", "color", "exam-date", "term", "assessments", "schedule"})
    svc.on("PUT", std::string("/courses/a%2Fb%20c/") + segment, Reply::json(404, not_found));
  struct Case {
    std::string command;
    json args;
  } cases[] = {
      {"set_course_credits", {{"credits", 4}}},       {"set_course_grade", {{"grade", "A"}}},
      {"set_course_exam_date", {{"examDate", "x"}}},  {"set_course_term", {{"termId", "8"}}},
      {"set_course_assessments", {{"assessments", 1}}}, {"set_course_schedule", {{"meetings", 1}}},
      {"set_course_color", {{"color", "#fff"}}},
  };
  for (const auto& c : cases) {
    json args = c.args;
    args["courseId"] = "a/b c";
    EXPECT_EQ(call(c.command, args), "err [not_found] no course (404)") << c.command;
  }
  // Six columns keep their values from SetUp. The colour is already #fff, because it is written
  // before the service answers and the refusal does not take it back.
  EXPECT_EQ(rows("SELECT credits, grade, exam_date, term_id, assessments, meetings, color FROM courses"),
            (Rows{{"1.5", "B", "2024-01-01", "7", "[]", "[]", "#fff"}}));
}

TEST_F(Setters, WithoutADatabaseTheServiceDecides) {
  // Unlike the upsert, the setters tested here still succeed with no database open.
  db::reset_db_for_test();
  svc.on("PUT", "/courses/c/grade", Reply::empty(204));
  svc.on("PUT", "/courses/c/color", Reply::empty(204));
  EXPECT_EQ(call("set_course_grade", {{"courseId", "c"}, {"grade", "A"}}), "ok null");
  EXPECT_EQ(call("set_course_color", {{"courseId", "c"}, {"color", "#fff"}}), "ok null");
  // Two requests show that the colour change still reaches the service although its earlier local
  // write had nowhere to go.
  EXPECT_EQ(svc.requests().size(), 2u);
}

TEST_F(Setters, AnAnswerAfterAUserSwitchWritesIntoNoDatabase) {
  // The handler runs while the setter is waiting for its reply, so the open database changes
  // between the request and the local write.
  svc.on("PUT", "/courses/a%2Fb%20c/grade", [](const test::Recorded&) {
    EXPECT_TRUE(db::switch_user_scope("other@example.com"));
    return Reply::empty(204);
  });
  EXPECT_EQ(call("set_course_grade", {{"courseId", "a/b c"}, {"grade", "A"}}), "ok null");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM courses"), (Rows{{"0"}})) << "the new user's database";
  // The helper column reads whichever database is open, so the guest one must be reopened to see
  // that its grade is still the B from SetUp.
  ASSERT_TRUE(db::open_scope_db(db::kGuestScope));
  EXPECT_EQ(column("grade"), "B:text");
}

}  // namespace
}  // namespace tw::api::courses::testing
