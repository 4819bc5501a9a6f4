// Every exams command against the fake study service: what goes out (method, target, headers, body
// bytes) and what comes back, the error forms, argument errors, local refusals and time-outs.
#include <gmock/gmock.h>

#include <set>

#include "api/exams/exams_fixture.hpp"
#include "core/encoding.hpp"

namespace tw::api::test_exams {
namespace {

// The structured error form: a fixed prefix, then JSON with its keys in alphabetical order and
// details present as null when the service sent none.
const std::string kApiError404 = R"(api_error:{"code":"not_found","details":null,"message":"no route","status":404})";
// The readable form of the same error, which study_events_send, track_events and guide_sheet_save
// answer with. Code that tells errors apart by the api_error prefix will not recognise it.
const std::string kReadable404 = "[not_found] no route (404)";
const std::string kValue404 = "err " + kApiError404;

// Works out the client id expected in study_events_send on its own, without asking the command:
// SHA-256 over a fixed prefix and the machine id, written as unpadded base64url. The 32-byte
// digest gives 43 characters, so changing the prefix, the alphabet or the padding would change the
// id sent.
std::string device_id_of(std::string_view machine_id) {
  auto digest = sha256("tarnwell:" + std::string(machine_id));
  return base64url_nopad(digest);
}

// One row of the command table. Rows are filled by position, so a new field belongs at the end or
// in all rows. The same arguments are used for three calls: one answered by reply, one by a blank
// 200 and one by a 404.
struct Case {
  std::string command;
  json args;
  // The target is the path as sent, still percent-encoded and with its query; route_of turns it
  // into the name the fake service is registered under.
  std::string method, target;
  std::string body;     // as sent; "" for a request without a body
  Reply reply;          // the service's answer
  std::string outcome;  // the command's answer to it
  std::string on_404;   // the answer when the service has no such route
  std::string on_blank; // the answer to a 2xx without a body
};

// Runs the whole table through three exchanges per command, so the accepted request, the blank
// answer and the 404 form are pinned together. The set of covered names is compared with the
// registered commands at the end, which makes a command without a row fail the test.
TEST_F(ExamsTest, EveryCommandSendsItsRequestAndAnswersItsReply) {
  // Most rows reply with this object. Its keys are given out of order on purpose of the check
  // below: the answer is compared as text, and the JSON type writes keys sorted.
  const json item = {{"id", 1}, {"b", "x"}};
  const std::string item_text = R"({"b":"x","id":1})";
  // The machine id must be the one the fixture's host reports; otherwise the clientId in the
  // study_events_send row cannot match.
  const std::string device = device_id_of("exam-machine");
  // Bodies are built from a list of allowed keys, matched by case: exams_create keeps title and
  // count 0 but drops userId and Title. Ids are escaped as one path segment, so a/b c becomes
  // a%2Fb%20c, while d-1._~ stays as it is. Lists in a query are joined by an escaped comma, and
  // an empty list still sends its name. Solve steps are split at line ends, trimmed and emptied of
  // blanks, so four entries become three steps. exams_set_answer and writing_attempt_delete answer
  // null even when the service returns an object.
  const Case cases[] = {
      {"exam_presets", json::object(), "GET", "/exam-presets", "", Reply::json(200, {1, 2}), "ok [1,2]", kValue404,
       "ok null"},
      {"exams_list", json::object(), "GET", "/exams", "", Reply::json(200, item), "ok " + item_text, kValue404,
       "ok null"},
      {"exams_get", {{"examId", -5}}, "GET", "/exams/-5", "", Reply::json(200, item), "ok " + item_text, kValue404,
       "ok null"},
      {"exams_create", {{"config", {{"title", "T"}, {"count", 0}, {"userId", "u"}, {"Title", 1}}}}, "POST", "/exams",
       R"({"count":0,"title":"T"})", Reply::json(201, item), "ok " + item_text, kValue404, "ok null"},
      {"exams_submit_attempt",
       {{"examId", 42}, {"attempt", {{"answers", json::array()}, {"score", 9}, {"startedAt", "s"}}}}, "POST",
       "/exams/42/attempts", R"({"answers":[],"startedAt":"s"})", Reply::empty(204), "ok null", kValue404,
       "ok null"},
      {"content_report", {{"report", {{"refkind", "card"}, {"note", "typo"}}}}, "POST", "/content-reports",
       R"({"note":"typo"})", Reply::json(200, item), "ok " + item_text, kValue404, "ok null"},
      {"exams_mark_answer", {{"itemId", -5}, {"text", " \u3000word \n"}}, "POST", "/question-bank/items/-5/mark",
       R"({"text":"word"})", Reply::json(200, item), "ok " + item_text, kValue404, "ok null"},
      {"exams_explain", {{"itemId", 7}}, "POST", "/question-items/7/explain", "{}", Reply::json(200, item),
       "ok " + item_text, kValue404, "ok null"},
      {"exams_set_answer", {{"itemId", 7}, {"correctIndex", -1}}, "PATCH", "/question-items/7", R"({"correctIndex":-1})",
       Reply::json(200, item), "ok null", kValue404, "ok null"},
      {"exams_answer_question_source", {{"documentId", "a/b c"}, {"action", "dismiss"}}, "POST",
       "/documents/a%2Fb%20c/question-source", R"({"action":"dismiss"})", Reply::json(200, item), "ok " + item_text,
       kValue404, "ok null"},
      {"exams_list_questions", {{"documentIds", {"d1", "d2"}}, {"moduleIds", json::array()}}, "GET",
       "/question-bank?documentIds=d1%2Cd2&moduleIds=", "", Reply::json(200, item), "ok " + item_text, kValue404,
       "ok null"},
      {"exams_question_bank_job", {{"documentId", "\u00e9"}}, "GET", "/documents/%C3%A9/question-bank", "",
       Reply::json(200, item), "ok " + item_text, kValue404, "ok null"},
      {"exams_start_question_bank", {{"documentId", "d-1._~"}}, "POST", "/documents/d-1._~/question-bank", "",
       Reply::json(202, item), "ok " + item_text, kValue404, "ok null"},
      {"exams_question_sources", json::object(), "GET", "/question-sources", "",
       Reply::text(200, R"({"items":[{"prompt":"p","documentId":"d","confidence":1,"zz":0}]})", "application/json"),
       R"(ok [{"documentId":"d","moduleId":"","materialId":"","filename":"","confidence":1.0,"prompt":"p","bankStatus":""}])",
       "err question-sources: HTTP 404", "ok []"},
      {"problems_list", {{"moduleId", "a/b"}}, "GET", "/modules/a%2Fb/problems", "", Reply::json(200, item),
       "ok " + item_text, kValue404, "ok null"},
      {"problems_attempts", {{"itemId", -7}}, "GET", "/question-items/-7/problem-attempts", "", Reply::json(200, item),
       "ok " + item_text, kValue404, "ok null"},
      {"problems_solve_check",
       {{"itemId", 3},
        {"steps", {"x = 2\r\n\r\n  y = 3  ", "   ", "", "x + 1"}},
        {"finalAnswer", " 5 "},
        {"deckName", " Algebra "}},
       "POST", "/question-items/3/solve-check", R"({"deckName":"Algebra","final":"5","steps":["x = 2","y = 3","x + 1"]})",
       Reply::json(200, item), "ok " + item_text, kValue404, "ok null"},
      {"writing_prompts", {{"moduleId", "m"}}, "GET", "/modules/m/writing/prompts", "", Reply::json(200, item),
       "ok " + item_text, kValue404, "ok null"},
      {"writing_prompts_generate", {{"moduleId", "m"}}, "POST", "/modules/m/writing/prompts", R"({"count":5})",
       Reply::json(200, item), "ok " + item_text, kValue404, "ok null"},
      {"writing_attempts", {{"moduleId", "m"}}, "GET", "/modules/m/writing/attempts", "", Reply::json(200, item),
       "ok " + item_text, kValue404, "ok null"},
      {"writing_attempt_get", {{"attemptId", "a/b"}}, "GET", "/writing/attempts/a%2Fb", "", Reply::json(200, item),
       "ok " + item_text, kValue404, "ok null"},
      {"writing_attempt_create",
       {{"moduleId", "m"},
        {"attempt",
         {{"kind", 1}, {"text", "t"}, {"promptSource", "s"}, {"score", 3}, {"Kind", 2},
          {"rubric", {{"text", "r"}, {"docIds", "d"}, {"weight", 1}}}}}},
       "POST", "/modules/m/writing/attempts", R"({"kind":1,"promptSource":"s","rubric":{"docIds":"d","text":"r"}})",
       Reply::json(200, item), "ok " + item_text, kValue404, "ok null"},
      {"writing_attempt_delete", {{"attemptId", "a"}}, "DELETE", "/writing/attempts/a", "", Reply::json(200, item),
       "ok null", kValue404, "ok null"},
      {"lesson_generate", {{"materialId", "m 1"}, {"docIds", json::array()}}, "POST", "/materials/m%201/lesson",
       R"({"docIds":[]})", Reply::json(200, item), "ok " + item_text, kValue404, "ok null"},
      {"lesson_get", {{"materialId", "m"}}, "GET", "/materials/m/notes?mode=lesson", "", Reply::json(200, item),
       "ok " + item_text, kValue404, "ok null"},
      {"study_prefs_save", {{"preset", "p"}, {"examName", "E"}, {"customInstructions", " "}, {"tone", nullptr}},
       "PUT", "/me/study-preferences", R"({"customInstructions":" ","examName":"E","preset":"p"})",
       Reply::json(200, item), "ok " + item_text, kValue404, "ok null"},
      {"study_prefs_get", json::object(), "GET", "/me/study-preferences", "", Reply::json(200, item),
       "ok " + item_text, kValue404, "ok null"},
      {"module_trust", {{"moduleId", "a b"}}, "GET", "/modules/a%20b/trust", "", Reply::json(200, item),
       "ok " + item_text, kValue404, "ok null"},
      {"study_events_send", {{"events", {{{"name", " opened "}}}}}, "POST", "/telemetry/study-events",
       R"({"clientId":")" + device + R"(","events":[{"moduleId":"","name":"opened","params":{}}],"platform":"desktop"})",
       Reply::text(200, "not json"), "ok null", "err " + kReadable404, "ok null"},
      {"track_events", {{"clientId", ""}, {"events", "x"}}, "POST", "/telemetry/events", R"({"clientId":"","events":"x"})",
       Reply::json(200, item), "ok " + item_text, "err " + kReadable404, "ok null"},
      {"guide_sheet_save", {{"moduleId", ""}, {"format", "PDF"}}, "GET", "/modules//guide/sheet?format=pdf", "",
       Reply::text(200, "%PDF-1.4", "application/pdf"), "ok null", "err " + kReadable404, "err empty sheet"},
  };
  // A set, so a second row for a command would not hide that another one has none.
  std::set<std::string> covered;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    covered.insert(c.command);
    expect_exchange(c.command, c.args, c.method, c.target, c.body, c.reply, c.outcome);
    std::string route = route_of(c.target);
    // Read before the blank and 404 calls below add their own requests. A size of one also shows
    // that the command neither retried nor made a second call, and that nothing from the previous
    // row is left in the log.
    auto sent = svc.requests();
    ASSERT_EQ(sent.size(), 1u);
    // Names are compared as an ordered list, so an extra, missing or moved header fails.
    // Content-Type and Authorization are expected on GET requests too.
    std::vector<std::string> headers = {"Host", "Accept", "Content-Type", "X-App-Channel", "X-App-Version",
                                        "Authorization"};
    // A POST without a body still says so (Content-Length: 0).
    if (!c.body.empty() || c.method == "POST") headers.push_back("Content-Length");
    EXPECT_EQ(sent[0].header_names(), headers);

    // Registering the route again replaces the reply given above. A blank success becomes null for
    // most commands, but exams_question_sources gives an empty list and guide_sheet_save an error,
    // since an empty sheet cannot be saved.
    svc.on(c.method, route, Reply::empty(200));
    EXPECT_EQ(call(c.command, c.args), c.on_blank) << "blank 2xx";
    // The code and message come from this body and the status from the reply itself.
    // exams_question_sources ignores the body and reports the status alone.
    svc.on(c.method, route, Reply::json(404, {{"error", {{"code", "not_found"}, {"message", "no route"}}}}));
    EXPECT_EQ(call(c.command, c.args), c.on_404) << "404";
  }
  // Works in both directions: a registered command without a row fails, and so does a row for a
  // command that is not registered.
  EXPECT_EQ(covered, command_names());
  EXPECT_EQ(covered.size(), 31u);
}

// The column counts the characters read up to the fault: the text {"a": ends after 5, and in [1,]
// the bracket that follows the comma is the 4th. Deleting an attempt and setting an answer discard
// the reply's value but still parse it, so a body of OK is an error there and not a null.
TEST_F(ExamsTest, RepliesThatAreNotJsonNameWhereReadingStopped) {
  struct Bad {
    std::string command;
    json args;
    std::string method, path, body, outcome;
  } cases[] = {
      {"exams_get", {{"examId", 1}}, "GET", "/exams/1", "oops", "err expected value at line 1 column 1"},
      {"writing_attempt_delete", {{"attemptId", "a"}}, "DELETE", "/writing/attempts/a", "OK",
       "err expected value at line 1 column 1"},
      {"exams_set_answer", {{"itemId", 1}, {"correctIndex", 0}}, "PATCH", "/question-items/1", "{\"a\":",
       "err EOF while parsing a value at line 1 column 5"},
      {"track_events", {{"clientId", "c"}, {"events", nullptr}}, "POST", "/telemetry/events", "[1,]",
       "err trailing comma at line 1 column 4"},
  };
  for (const auto& c : cases) {
    svc.on(c.method, c.path, Reply::text(200, c.body));
    EXPECT_EQ(call(c.command, c.args), c.outcome) << c.command;
  }
}

// A 2xx answer whose body never arrives whole is a failure, not an empty success (null).
TEST_F(ExamsTest, ABodyThatBreaksOffIsAFailureNotNull) {
  // Used twice below: for the reply that breaks off and for the one that stalls.
  const json solve_args = {{"itemId", 1}, {"steps", {"a"}}, {"finalAnswer", ""}, {"deckName", ""}};
  // A plain read, a command that discards its reply and one with its own time-out, so the check
  // for a whole body holds on these three paths. The tuple type is spelled out in the first row so
  // that the others can be bare braces.
  for (auto [command, args, method, path] : {
           std::tuple<std::string, json, std::string, std::string>{"exams_list", json::object(), "GET", "/exams"},
           {"writing_attempt_delete", {{"attemptId", "a"}}, "DELETE", "/writing/attempts/a"},
           {"problems_solve_check", solve_args, "POST", "/question-items/1/solve-check"},
       }) {
    // The part that arrives is {"a":1, which would also fail as JSON. Expecting the transfer's
    // message shows that the broken transfer is reported before any parsing is tried.
    svc.on(method, path, Reply::chunked({"{\"a\":", "1"}).breaking_off());
    EXPECT_EQ(call(command, args), "err transfer closed with outstanding read data remaining") << command;
  }

  // The time-out runs out while the body is being read: the network text.
  net::set_timeout_second_for_test(std::chrono::milliseconds(2));
  // The solve check's limit is 90 of these seconds, so at 2 ms each it gives up after 180 ms. The
  // headers have already said 200, which must not turn the time-out into a success.
  svc.on("POST", "/question-items/1/solve-check", Reply::stall_after_headers(200));
  EXPECT_EQ(call("problems_solve_check", solve_args), std::string("err ") + kNetwork);
  // Lets the held reply go, so that the service is not left waiting on it after the test.
  svc.release_stalls();
}

TEST_F(ExamsTest, ArgumentErrorsComeFirstAndSendNothing) {
  struct Refused {
    std::string command;
    json args;
    std::string error;
  } cases[] = {
      {"exams_get", {{"examId", 5.0}},
       "invalid args `examId` for command `exams_get`: invalid type: floating point `5.0`, expected i64"},
      {"exams_get", {{"examId", "5"}},
       "invalid args `examId` for command `exams_get`: invalid type: string \"5\", expected i64"},
      {"exams_submit_attempt", {{"examId", 1.5}},
       "invalid args `examId` for command `exams_submit_attempt`: invalid type: floating point `1.5`, expected i64"},
      {"exams_create", json::object(),
       "invalid args `config` for command `exams_create`: command exams_create missing required key config"},
      {"problems_attempts", {{"itemId", 7.0}},
       "invalid args `itemId` for command `problems_attempts`: invalid type: floating point `7.0`, expected i64"},
      {"problems_solve_check", {{"itemId", 1}, {"steps", {"a", 2}}},
       "invalid args `steps` for command `problems_solve_check`: invalid type: integer `2`, expected a string"},
      {"writing_prompts_generate", {{"moduleId", "m"}, {"count", -1}},
       "invalid args `count` for command `writing_prompts_generate`: invalid value: integer `-1`, expected u32"},
      {"writing_prompts_generate", {{"moduleId", "m"}, {"count", 2.5}},
       "invalid args `count` for command `writing_prompts_generate`: invalid type: floating point `2.5`, expected u32"},
      {"writing_prompts_generate", {{"moduleId", "m"}, {"count", "3"}},
       "invalid args `count` for command `writing_prompts_generate`: invalid type: string \"3\", expected u32"},
      {"writing_attempt_create", {{"attempt", nullptr}},
       "invalid args `moduleId` for command `writing_attempt_create`: command writing_attempt_create missing required "
       "key moduleId"},
      {"writing_attempt_create", {{"moduleId", "m"}},
       "invalid args `attempt` for command `writing_attempt_create`: command writing_attempt_create missing required "
       "key attempt"},
      {"study_prefs_save", {{"preset", "p"}, {"examName", "E"}, {"customInstructions", ""}, {"tone", 1}},
       "invalid args `tone` for command `study_prefs_save`: invalid type: integer `1`, expected a string"},
      {"study_events_send", json::object(),
       "invalid args `events` for command `study_events_send`: command study_events_send missing required key events"},
      {"guide_sheet_save", {{"format", "pdf"}},
       "invalid args `moduleId` for command `guide_sheet_save`: command guide_sheet_save missing required key moduleId"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), "err " + c.error);
  // One check after the loop is enough, because the request log is not cleared between the cases.
  EXPECT_TRUE(svc.requests().empty());
}

// An answer is empty when trimming leaves nothing, and the ideographic space counts as blank. A
// solve check is refused only if both its steps and its final answer are blank. Actions are
// matched exactly, so neither Accept nor a leading space passes. The sheet format is not trimmed
// either, though its case does not matter: PDF is accepted in the table above.
TEST_F(ExamsTest, LocalRefusalsSendNothing) {
  struct Refused {
    std::string command;
    json args;
    std::string error;
  } cases[] = {
      {"exams_mark_answer", {{"itemId", 1}, {"text", " \t\r\n"}}, "empty_answer"},
      {"exams_mark_answer", {{"itemId", 1}, {"text", "\u3000"}}, "empty_answer"},
      {"problems_solve_check", {{"itemId", 1}, {"steps", json::array()}, {"finalAnswer", "   "}, {"deckName", "d"}},
       "empty_answer"},
      {"problems_solve_check", {{"itemId", 1}, {"steps", {"\n \t\n"}}, {"finalAnswer", ""}, {"deckName", "d"}},
       "empty_answer"},
      {"exams_answer_question_source", {{"documentId", "d"}, {"action", "Accept"}}, "bad_action"},
      {"exams_answer_question_source", {{"documentId", "d"}, {"action", " accept"}}, "bad_action"},
      {"exams_answer_question_source", {{"documentId", "d"}, {"action", "archive"}}, "bad_action"},
      {"guide_sheet_save", {{"moduleId", "m"}, {"format", " pdf"}}, "format must be pdf or png"},
      {"guide_sheet_save", {{"moduleId", "m"}, {"format", ""}}, "format must be pdf or png"},
      {"guide_sheet_save", {{"moduleId", "m"}, {"format", "jpg"}}, "format must be pdf or png"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), "err " + c.error) << c.args;
  EXPECT_TRUE(svc.requests().empty());
}

// A count is held between 1 and 10, so 0 is sent as 1 and 11 as 10, while null means the default
// of 5. Preferences keep false and the empty string, because leaving them out would lose a choice
// the user made. A rubric that is not an object, or has no allowed key left, is dropped whole; an
// attempt or report that is not an object becomes an empty body.
TEST_F(ExamsTest, BodiesFollowTheirRules) {
  struct Sent {
    std::string command;
    json args;
    std::string body;
  } cases[] = {
      {"writing_prompts_generate", {{"moduleId", "m"}, {"count", nullptr}}, R"({"count":5})"},
      {"writing_prompts_generate", {{"moduleId", "m"}, {"count", 0}}, R"({"count":1})"},
      {"writing_prompts_generate", {{"moduleId", "m"}, {"count", 7}}, R"({"count":7})"},
      {"writing_prompts_generate", {{"moduleId", "m"}, {"count", 11}}, R"({"count":10})"},
      {"writing_prompts_generate", {{"moduleId", "m"}, {"count", 4294967295LL}}, R"({"count":10})"},
      {"writing_attempt_create", {{"moduleId", "m"}, {"attempt", {{"rubric", {{"weight", 1}}}}}}, "{}"},
      {"writing_attempt_create", {{"moduleId", "m"}, {"attempt", {{"rubric", json::object()}}}}, "{}"},
      {"writing_attempt_create", {{"moduleId", "m"}, {"attempt", {{"rubric", "r"}, {"prompt_source", 1}}}}, "{}"},
      {"writing_attempt_create", {{"moduleId", "m"}, {"attempt", {1, 2}}}, "{}"},
      {"writing_attempt_create", {{"moduleId", "m"}, {"attempt", {{"answer", "  "}, {"docIds", "d"}}}},
       R"({"answer":"  ","docIds":"d"})"},
      {"problems_solve_check", {{"itemId", 1}, {"steps", json::array()}, {"finalAnswer", "42"}, {"deckName", "  "}},
       R"({"deckName":"","final":"42","steps":[]})"},
      {"problems_solve_check", {{"itemId", 1}, {"steps", {"a"}}, {"finalAnswer", ""}, {"deckName", "d"}},
       R"({"deckName":"d","final":"","steps":["a"]})"},
      {"study_prefs_save",
       {{"preset", "p"}, {"examName", ""}, {"customInstructions", "c"}, {"guideDepth", "deep"}, {"guideEmoji", false},
        {"tone", "calm"}, {"calendar", "iso"}, {"weekStart", "mon"}, {"shortChunks", false}, {"readableFont", true},
        {"audioFirst", false}},
       R"({"audioFirst":false,"calendar":"iso","customInstructions":"c","examName":"","guideDepth":"deep","guideEmoji":false,"preset":"p","readableFont":true,"shortChunks":false,"tone":"calm","weekStart":"mon"})"},
      {"exams_submit_attempt", {{"examId", 1}, {"attempt", nullptr}}, "{}"},
      {"content_report", {{"report", "r"}}, "{}"},
  };
  for (const auto& c : cases) {
    // Without this the log would grow with each case and the size check below would fail from the
    // second one on.
    svc.clear_requests();
    (void)call(c.command, c.args);
    // No reply is set up for these calls and their answers are discarded; what was sent is all
    // that matters here. The size is asserted, not just expected, since the next line reads the
    // first element.
    auto sent = svc.requests();
    ASSERT_EQ(sent.size(), 1u) << c.args;
    EXPECT_EQ(sent[0].body, c.body) << c.args;
  }
}

TEST_F(ExamsTest, LongAndSolveCheckRequestsHaveTheirOwnTimeOuts) {
  // One "second" of a request's own time-out lasts 4 ms: the solve check gives up after 360 ms, the
  // long requests wait 2.4 s, and the others keep the client's default; the service answers after 1 s.
  net::set_timeout_second_for_test(std::chrono::milliseconds(4));
  // The flag marks the calls that must run out of time. The solve check's 90 seconds shrink to 360
  // ms, less than the 1 s the service takes, while the 600 seconds of the long requests shrink to
  // 2.4 s and leave room for the answer.
  const test::TimedCall cases[] = {
      {{"problems_solve_check", {{"itemId", 1}, {"steps", {"a"}}, {"finalAnswer", ""}, {"deckName", ""}}, "POST",
        "/question-items/1/solve-check"},
       true},
      {{"exams_mark_answer", {{"itemId", 1}, {"text", "a"}}, "POST", "/question-bank/items/1/mark"}, false},
      {{"exams_explain", {{"itemId", 1}}, "POST", "/question-items/1/explain"}, false},
      {{"writing_attempt_create", {{"moduleId", "m"}, {"attempt", nullptr}}, "POST", "/modules/m/writing/attempts"},
       false},
      {{"writing_prompts_generate", {{"moduleId", "m"}}, "POST", "/modules/m/writing/prompts"}, false},
      {{"lesson_generate", {{"materialId", "m"}, {"docIds", {"d"}}}, "POST", "/materials/m/lesson"}, false},
      {{"exams_list", json::object(), "GET", "/exams"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call_slow_service(c.call, std::chrono::seconds(1)), c.times_out ? std::string("err ") + kNetwork : "ok [1]")
        << c.call.command;

  // 600 of those seconds run out too.
  net::set_timeout_second_for_test(std::chrono::milliseconds(1));
  // The pass above would also succeed if these requests had no limit at all. At 1 ms per second
  // the 600 seconds end after 600 ms, before the reply that comes at 1 s, so the limit is shown to
  // exist.
  svc.on("POST", "/question-items/1/explain", Reply::json(200, {1}).after(std::chrono::seconds(1)));
  EXPECT_EQ(call("exams_explain", {{"itemId", 1}}), std::string("err ") + kNetwork);
}

TEST_F(ExamsTest, OfflineEveryCommandAnswersTheNetworkText) {
  // Nothing is expected to listen on this port, so the connection fails before any reply exists.
  // The four commands below shape their service errors differently, yet a failed connection has to
  // give the same text in all of them.
  set_api_base_url("http://127.0.0.1:9");
  EXPECT_EQ(call("exams_list"), std::string("err ") + kNetwork);
  EXPECT_EQ(call("exams_question_sources"), std::string("err ") + kNetwork);
  EXPECT_EQ(call("study_events_send", {{"events", {{{"name", "n"}}}}}), std::string("err ") + kNetwork);
  EXPECT_EQ(call("guide_sheet_save", {{"moduleId", "m"}, {"format", "png"}}), std::string("err ") + kNetwork);
  // The user must not be asked where to save a sheet that could not be fetched, so the dialog has
  // to come after the download.
  EXPECT_TRUE(host.save_dialog_requests().empty());
}

}  // namespace
}  // namespace tw::api::test_exams
