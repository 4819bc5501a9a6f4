// Every command of the table against the fake service: method, target, authorization, body bytes and
// the exact reply or error text.
#include <set>

#include "courses_fixture.hpp"

namespace tw::api::courses::testing {
namespace {

using Sent = test::SentCase;
using test::path_of;

// The extra key `x` is there to be dropped: a file goes out with its data, filename and mime
// alone, so kFilesSent has no trace of it. If a command passed its file objects on unchanged, the
// rows built on kFiles would fail.
const json kFiles = json::array({{{"data", "QQ=="}, {"mime", "application/pdf"}, {"filename", "a.pdf"}, {"x", 1}}});
// The keys stand in alphabetical order because nlohmann's default object type sorts them and
// bodies are compared as text. The last character must stay the closing brace of the object: the
// parse_syllabus row cuts it off and appends `,"language":"de"}` to get its own expected body.
const std::string kFilesSent = R"({"files":[{"data":"QQ==","filename":"a.pdf","mime":"application/pdf"}]})";

// One case per command at least; ids with reserved, non-ASCII and empty segments.
const std::vector<Sent>& sent_cases() {
  // A row holds command, arguments, method, target, body, reply and outcome. An empty method marks
  // a command that sends nothing. An id becomes one path segment: `a/b c` turns into `a%2Fb%20c`,
  // and an empty id leaves an empty segment, as in `/terms//archive`. Null is not treated alike
  // everywhere: update_term leaves out a null startDate, while rename_course sends a missing code
  // as null. Integer credits of 3 go out as 3.0. A reply body of blanks counts as null. Row order
  // matters, since the 404 test uses only the first row of a command.
  static const std::vector<Sent> cases = {
      {"list_terms", json::object(), "GET", "/terms", "", Reply::json(200, {{"terms", {{{"id", 1}}}}, {"x", 2}}),
       R"(ok {"terms":[{"id":1}]})"},
      {"create_term", {{"name", "N"}, {"startDate", "s"}, {"endDate", "e"}}, "POST", "/terms",
       R"({"endDate":"e","name":"N","startDate":"s"})", Reply::json(201, {{"id", 3}}), R"(ok {"id":3})"},
      {"update_term", {{"id", "a/b c"}, {"name", "N"}, {"startDate", nullptr}}, "PATCH", "/terms/a%2Fb%20c",
       R"({"name":"N"})", Reply::json(200, {{"id", "x"}}), R"(ok {"id":"x"})"},
      {"update_term", {{"id", "é"}}, "PATCH", "/terms/%C3%A9", "{}", Reply::empty(200), "ok null"},
      {"archive_term", {{"id", ""}}, "POST", "/terms//archive", "", Reply::json(200, {{"a", 1}}), R"(ok {"a":1})"},
      {"restore_term", {{"id", "Az09-._~"}}, "POST", "/terms/Az09-._~/restore", "", Reply::text(200, " \n"),
       "ok null"},
      {"delete_term", {{"id", "a/b c"}, {"mode", "everything"}}, "DELETE", "/terms/a%2Fb%20c?mode=everything", "",
       Reply::empty(204), R"(ok {"removedCourseIds":[],"status":"deleted"})"},
      {"delete_term", {{"id", "t"}, {"mode", "Everything"}}, "DELETE", "/terms/t?mode=term_only", "",
       Reply::json(200, {{"coursesDeleted", 2}, {"removedCourseIds", {"z"}}}),
       R"(ok {"coursesDeleted":2,"removedCourseIds":[]})"},
      {"delete_course", {{"courseId", "a/b c"}}, "DELETE", "/courses/a%2Fb%20c", "", Reply::text(200, "not json"),
       "ok null"},
      {"rename_course", {{"courseId", "é"}, {"title", "T"}}, "PATCH", "/courses/%C3%A9",
       R"({"code":null,"title":"T"})", Reply::json(200, {{"id", "é"}}), R"(ok {"id":"é"})"},
      {"rename_course", {{"courseId", ""}, {"code", "C"}, {"title", ""}}, "PATCH", "/courses/",
       R"({"code":"C","title":""})", Reply::empty(200), "ok null"},
      {"delete_module", {{"id", "m 1"}}, "DELETE", "/modules/m%201", "", Reply::empty(204), "ok null"},
      {"rename_module", {{"id", "m"}, {"title", "T"}}, "PATCH", "/modules/m", R"({"title":"T"})",
       Reply::json(200, {{"title", "T"}}), R"(ok {"title":"T"})"},
      {"create_modules_bulk", {{"modules", nullptr}}, "POST", "/modules/bulk", R"({"modules":null})",
       Reply::json(200, json::array()), "ok []"},
      {"create_module", {{"id", "a/b"}, {"courseId", "c d"}, {"title", "T"}, {"position", -1}}, "POST", "/modules",
       R"({"courseId":"c d","id":"a/b","position":-1,"title":"T"})", Reply::json(201, {{"id", "a/b"}}),
       R"(ok {"id":"a/b"})"},
      {"upsert_courses_local", {{"courses", json::array()}}, "", "", "", Reply::empty(200), "ok null"},
      {"set_course_credits", {{"courseId", "a/b c"}, {"credits", 3}}, "PUT", "/courses/a%2Fb%20c/credits",
       R"({"credits":3.0})", Reply::text(200, "not json"), "ok null"},
      {"set_course_credits", {{"courseId", "c"}, {"credits", 2.5}}, "PUT", "/courses/c/credits", R"({"credits":2.5})",
       Reply::empty(204), "ok null"},
      {"set_course_grade", {{"courseId", "c"}, {"grade", ""}}, "PUT", "/courses/c/grade", R"({"grade":""})",
       Reply::empty(204), "ok null"},
      {"set_course_color", {{"courseId", "c"}}, "PUT", "/courses/c/color", R"({"color":null})", Reply::empty(204),
       "ok null"},
      {"set_course_exam_date", {{"courseId", "é"}, {"examDate", "2025-01-01"}}, "PUT", "/courses/%C3%A9/exam-date",
       R"({"examDate":"2025-01-01"})", Reply::empty(204), "ok null"},
      {"set_course_term", {{"courseId", ""}, {"termId", nullptr}}, "PUT", "/courses//term", R"({"termId":null})",
       Reply::empty(204), "ok null"},
      {"set_course_assessments", {{"courseId", "a/b c"}, {"assessments", {{{"w", 1}}}}}, "PUT",
       "/courses/a%2Fb%20c/assessments", R"({"assessments":[{"w":1}]})", Reply::text(200, "x"), "ok null"},
      {"set_course_schedule", {{"courseId", "c"}, {"meetings", nullptr}}, "PUT", "/courses/c/schedule",
       R"({"meetings":null})", Reply::json(200, {{"meetings", json::array()}}), R"(ok {"meetings":[]})"},
      {"parse_syllabus", {{"files", kFiles}, {"language", "de"}}, "POST", "/courses/syllabus",
       kFilesSent.substr(0, kFilesSent.size() - 1) + R"(,"language":"de"})", Reply::json(200, {{"p", 1}}),
       R"(ok {"p":1})"},
      {"parse_syllabus_meta", {{"files", {{"d", "m", "f"}}}, {"language", ""}}, "POST", "/courses/syllabus-meta",
       R"({"files":[{"data":"d","filename":"f","mime":"m"}]})", Reply::empty(200), "ok null"},
      {"parse_course_list", {{"files", json::array()}, {"language", " "}}, "POST", "/courses/parse",
       R"({"files":[],"language":" "})", Reply::json(200, {1}), "ok [1]"},
      {"parse_course_list", {{"files", kFiles}, {"language", nullptr}}, "POST", "/courses/parse", kFilesSent,
       Reply::json(200, {1}), "ok [1]"},
      {"set_course_syllabus_meta", {{"courseId", "a/b"}, {"meta", nullptr}}, "PUT", "/courses/a%2Fb/syllabus-meta",
       "null", Reply::json(200, {{"m", 1}}), R"(ok {"m":1})"},
      {"set_course_syllabus_meta", {{"courseId", "c"}, {"meta", {{"k", "v"}}}}, "PUT", "/courses/c/syllabus-meta",
       R"({"k":"v"})", Reply::empty(200), "ok null"},
      {"search_majors", {{"query", "a+b&c=d"}}, "GET", "/majors?q=a%2Bb%26c%3Dd", "", Reply::json(200, {"Law"}),
       R"(ok ["Law"])"},
      {"search_majors", {{"query", ""}}, "GET", "/majors?q=", "", Reply::json(200, json::array()), "ok []"},
      {"search_universities", {{"query", "é u"}}, "GET", "/universities?q=%C3%A9%20u", "",
       Reply::json(200, {"Uni"}), R"(ok ["Uni"])"},
      {"get_course_study_profile", {{"courseId", "a/b c"}}, "GET", "/courses/a%2Fb%20c/study-profile", "",
       Reply::json(200, {{"profile", "p"}}), R"(ok {"profile":"p"})"},
      {"set_course_study_profile", {{"courseId", ""}, {"profile", "x/y z"}}, "PUT", "/courses//study-profile",
       R"({"profile":"x/y z"})", Reply::empty(200), "ok null"},
      {"move_document", {{"id", ""}, {"moduleId", "m/1"}}, "POST", "/documents//move", R"({"moduleId":"m/1"})",
       Reply::json(200, {{"moved", true}}), R"(ok {"moved":true})"},
      {"retry_document", {{"id", "d 1"}}, "POST", "/documents/d%201/retry", "", Reply::text(200, "\t"), "ok null"},
      {"delete_document", {{"id", "é"}}, "DELETE", "/documents/%C3%A9", "", Reply::text(200, "{"), "ok null"},
      {"rename_material", {{"materialId", "m"}, {"title", ""}}, "PATCH", "/materials/m", R"({"title":""})",
       Reply::empty(204), "ok null"},
      {"list_documents", {{"any", 1}}, "GET", "/documents", "", Reply::json(200, {{"d", 1}}), R"(ok {"d":1})"},
      {"list_my_files", json::object(), "GET", "/documents/my-files", "", Reply::json(200, {1, 2}), "ok [1,2]"},
      {"get_library", json::object(), "GET", "/library", "", Reply::json(200, {{"l", 1}}), R"(ok {"l":1})"},
  };
  // The rows are built on the first call and live until the program ends, so loops may keep
  // references into them. By then the constants above, which the rows copy, are initialized.
  return cases;
}

// These two commands are the ones expected to go out without an Authorization header. A further
// command without a token has to be added here, or the test below will demand the bearer value for
// it.
bool is_search(std::string_view command) { return command == "search_majors" || command == "search_universities"; }

// The shared helper runs the whole table; the lambda supplies the one expectation that is not in a
// row, the Authorization header, worked out from the command name.
TEST_F(CoursesTest, EveryCommandSendsItsRequestAndAnswersItsReply) {
  // Signed in: every request carries the token but the directory searches.
  test::expect_sent_cases(svc, courses_commands(), sent_cases(), [](std::string_view command) {
    // An empty optional means that the header must be absent, which is not the same as an empty
    // header. The second branch spells out its type because nullopt and a string literal have no
    // common type for the conditional to take.
    return is_search(command) ? std::nullopt : std::optional<std::string>("Bearer tok-1");
  });
}

// Two kinds of failure run over the same table: first an error reply from the service, then no
// connection at all. In both, the arguments are valid, so the error text can only come from the
// exchange itself.
TEST_F(CoursesTest, ServiceErrorsAreTheReadableTexts) {
  const json not_found = {{"error", {{"code", "not_found"}, {"message", "gone"}}}};
  // Holds the commands already tried against the 404. The insert reports false for a repeat, so a
  // command with several rows, such as set_course_credits, is called once here, with its first
  // row.
  std::set<std::string> tried;
  for (const auto& c : sent_cases()) {
    // A 404 deletes a term all the same; the listing's failure is a separate test.
    if (c.method.empty() || c.command == "delete_term" || c.command == "list_terms" || !tried.insert(c.command).second)
      continue;
    // Replies are registered by method and path, without the query, so a target such as
    // `/majors?q=` has to go through path_of before it can serve as a route.
    svc.on(c.method, path_of(c.target), Reply::json(404, not_found));
    // The text is put together from the body's code and message and the HTTP status: not_found,
    // gone and 404 give `[not_found] gone (404)`.
    EXPECT_EQ(call(c.command, c.args), "err [not_found] gone (404)") << c.command;
  }
  // This has to come after the loop above, because from here on the commands no longer reach the
  // fake service and its registered replies play no part.
  go_offline();
  // Repeated commands are not filtered this time: the network text must be the same for each row,
  // whatever its ids and body. The two term commands stay out because their result also depends on
  // the local database.
  for (const auto& c : sent_cases()) {
    if (!c.method.empty() && c.command != "list_terms" && c.command != "delete_term") {
      EXPECT_EQ(call(c.command, c.args), std::string("err ") + kNetwork) << c.command;
    }
  }
}

// Commands fall into two groups here. Those that hand the reply's content back fail with the
// parser's message, while those that only need the status answer null whatever the body holds. An
// empty body is a different matter: rename_course reads its reply and still answers null to one in
// the table above.
TEST_F(CoursesTest, UnreadableBodiesFailOnlyWhereTheReplyIsRead) {
  // The rows give command, arguments, method, route and outcome. The route again has no query,
  // hence plain `/majors`. The first three commands read their reply, the last three do not. A
  // command that starts or stops using its reply body changes group and needs a new outcome.
  test::expect_unreadable_body_outcomes(svc, courses_commands(), {
      {"rename_module", {{"id", "m"}, {"title", "T"}}, "PATCH", "/modules/m", "err expected value at line 1 column 1"},
      {"set_course_schedule", {{"courseId", "c"}, {"meetings", 1}}, "PUT", "/courses/c/schedule",
       "err expected value at line 1 column 1"},
      {"search_majors", {{"query", "q"}}, "GET", "/majors", "err expected value at line 1 column 1"},
      {"delete_module", {{"id", "m"}}, "DELETE", "/modules/m", "ok null"},
      {"set_course_assessments", {{"courseId", "c"}, {"assessments", 1}}, "PUT", "/courses/c/assessments", "ok null"},
      {"rename_material", {{"materialId", "m"}, {"title", "t"}}, "PATCH", "/materials/m", "ok null"},
  });
}

// A search carries no token, so a 401 cannot mean that a token has expired. It must come back as
// an ordinary service error, in the same code, message and status form as the 404s above.
TEST_F(CoursesTest, SearchesGoWithoutTokenAndTakeA401AsTheAnswer) {
  svc.on("GET", "/majors", Reply::json(401, {{"error", {{"code", "unauthorized"}, {"message", "no"}}}}));
  EXPECT_EQ(call("search_majors", {{"query", "x"}}), "err [unauthorized] no (401)");
  auto sent = svc.requests();
  // The assertion is fatal on purpose: with no request recorded, reading the first element below
  // would be out of bounds.
  ASSERT_EQ(sent.size(), 1u) << "no refresh, no resend";
  EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
}

// The texts are compared whole, so the wording, the key named and the command named are all fixed
// by these rows.
TEST_F(CoursesTest, ArgumentsAreRefusedBeforeAnythingIsSent) {
  // When several arguments are bad, the one reported is courseId in both such rows, so the order
  // of the checks shows in the text. Number types are strict in one direction: position refuses
  // 2.0 as an i64, while credits accepts an integer. A file may be an object or an array of
  // exactly three elements in the order data, mime, filename; two elements give `invalid length
  // 2`. That row spells out json::array because nlohmann would turn the braces `{{"d", "m"}}` into
  // the object `{"d":"m"}`.
  test::expect_refused_before_sending(svc, courses_commands(), {
      {"create_term", {{"name", "N"}, {"startDate", "s"}},
       "invalid args `endDate` for command `create_term`: command create_term missing required key endDate"},
      {"create_term", {{"name", "N"}, {"startDate", "s"}, {"endDate", 1}},
       "invalid args `endDate` for command `create_term`: invalid type: integer `1`, expected a string"},
      {"delete_term", {{"id", "t"}},
       "invalid args `mode` for command `delete_term`: command delete_term missing required key mode"},
      {"rename_course", {{"courseId", "c"}, {"code", 1}, {"title", "T"}},
       "invalid args `code` for command `rename_course`: invalid type: integer `1`, expected a string"},
      {"rename_module", {{"id", "m"}},
       "invalid args `title` for command `rename_module`: command rename_module missing required key title"},
      {"create_module", {{"id", "m"}, {"courseId", "c"}, {"title", "T"}, {"position", 2.0}},
       "invalid args `position` for command `create_module`: invalid type: floating point `2.0`, expected i64"},
      {"create_module", {{"id", "m"}, {"courseId", "c"}, {"title", "T"}, {"position", nullptr}},
       "invalid args `position` for command `create_module`: invalid type: null, expected i64"},
      {"create_modules_bulk", json::object(),
       "invalid args `modules` for command `create_modules_bulk`: command create_modules_bulk missing required key "
       "modules"},
      {"set_course_credits", {{"courseId", "c"}, {"credits", "3"}},
       "invalid args `credits` for command `set_course_credits`: invalid type: string \"3\", expected f64"},
      {"set_course_assessments", {{"courseId", 1}, {"assessments", 1}},
       "invalid args `courseId` for command `set_course_assessments`: invalid type: integer `1`, expected a string"},
      {"set_course_schedule", {{"courseId", "c"}},
       "invalid args `meetings` for command `set_course_schedule`: command set_course_schedule missing required key "
       "meetings"},
      {"parse_syllabus", {{"files", {{{"data", "d"}, {"mime", "m"}}}}},
       "invalid args `files` for command `parse_syllabus`: missing field `filename`"},
      {"parse_syllabus", {{"files", json::array({json::array({"d", "m"})})}},
       "invalid args `files` for command `parse_syllabus`: invalid length 2, expected struct ParseFile with 3 elements"},
      {"parse_syllabus", {{"files", {"d"}}},
       "invalid args `files` for command `parse_syllabus`: invalid type: string \"d\", expected struct ParseFile"},
      {"parse_syllabus", {{"files", {{{"data", "d"}, {"mime", nullptr}, {"filename", "f"}}}}},
       "invalid args `files` for command `parse_syllabus`: invalid type: null, expected a string"},
      {"parse_course_list", {{"files", json::array()}, {"language", 1}},
       "invalid args `language` for command `parse_course_list`: invalid type: integer `1`, expected a string"},
      {"search_universities", {{"query", nullptr}},
       "invalid args `query` for command `search_universities`: invalid type: null, expected a string"},
      {"set_course_study_profile", json::object(),
       "invalid args `courseId` for command `set_course_study_profile`: command set_course_study_profile missing "
       "required key courseId"},
      {"set_course_study_profile", {{"courseId", "c"}, {"profile", {{"a", 1}}}},
       "invalid args `profile` for command `set_course_study_profile`: invalid type: map, expected a string"},
      {"move_document", {{"id", "d"}},
       "invalid args `moduleId` for command `move_document`: command move_document missing required key moduleId"},
  });
}

}  // namespace
}  // namespace tw::api::courses::testing
