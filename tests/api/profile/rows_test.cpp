// Every command of the table against the fake service: method, target, authorization, body bytes and
// the exact reply or error text.
#include <set>

#include "profile_fixture.hpp"
#include "support/service_commands.hpp"

namespace tw::api::profile::testing {
namespace {

// Runs the profile command table against the fake service, with one row of data for each expected
// exchange. The rows of sent_cases serve two tests: one checks the request and answer of each row,
// the other feeds the same calls refusals and a dead connection. The remaining tests cover replies
// that are not JSON, arguments refused before sending, and request bodies assembled from optional
// arguments. The set of covered names is compared with the size of the table, so a newly added
// command fails the first test until it has a row.
struct Sent {
  std::string command;
  json args;
  std::string method, target, body;
  Reply reply;
  std::string outcome;
};

// Built once on first use and shared by reference, so tests must treat the rows as read-only.
// Expected bodies are compact JSON with keys in alphabetical order, as the json type keeps them:
// quorvikIcon comes before quorvikId whatever the order of the arguments. An empty body string
// means that nothing is sent, which differs from the "{}" of activity_check_in and the "null" of a
// null entry.
const std::vector<Sent>& sent_cases() {
  // Several commands have more than one row, to show how the reply is treated. delete_study_plan
  // answers null for an empty 204 and also for a 200 with an object, since its reply is not passed
  // on, while record_activity passes on {"id":1} but turns a blank " \n" body into null. In
  // braces, a list of pairs that start with a string becomes an object and other lists become
  // arrays, so {{"k", "v"}} is {"k":"v"} and {1, "a"} is [1,"a"].
  static const std::vector<Sent> cases = {
      {"activity_study_time", {{"seconds", -5}}, "POST", "/activity/study-time", R"({"seconds":-5})",
       Reply::json(200, {{"total", 1}}), R"(ok {"total":1})"},
      {"activity_check_in", json::object(), "POST", "/activity/check-in", "{}", Reply::empty(200), "ok null"},
      {"activity_streak", json::object(), "GET", "/activity/streak", "", Reply::json(200, {{"days", 3}}),
       R"(ok {"days":3})"},
      {"record_activity", {{"entry", nullptr}}, "POST", "/activity", "null", Reply::json(201, {{"id", 1}}),
       R"(ok {"id":1})"},
      {"record_activity", {{"entry", {{"k", "v"}}}}, "POST", "/activity", R"({"k":"v"})", Reply::text(200, " \n"),
       "ok null"},
      {"list_activity", json::object(), "GET", "/activity", "", Reply::json(200, {1, 2}), "ok [1,2]"},
      {"record_study_event", {{"event", {1, "a"}}}, "POST", "/study-events", R"([1,"a"])", Reply::json(200, true),
       "ok true"},
      {"set_quorvik", {{"quorvikId", ""}, {"quorvikName", ""}, {"quorvikIcon", ""}}, "POST", "/onboarding/quorvik",
       R"({"quorvikIcon":"","quorvikId":"","quorvikName":""})", Reply::text(200, "not json"), "ok null"},
      {"set_quorvik", {{"quorvikId", "q1"}, {"quorvikName", "Q"}, {"quorvikIcon", "owl"}}, "POST",
       "/onboarding/quorvik", R"({"quorvikIcon":"owl","quorvikId":"q1","quorvikName":"Q"})",
       Reply::json(200, {{"ok", true}}), "ok null"},
      {"get_quorvik", json::object(), "GET", "/onboarding/quorvik", "", Reply::empty(200), "ok null"},
      {"list_study_plans", json::object(), "GET", "/study-plans", "", Reply::json(200, {{{"id", 1}}}),
       R"(ok [{"id":1}])"},
      {"get_study_plan", {{"id", -3}}, "GET", "/study-plans/-3", "", Reply::json(200, {{"id", -3}}),
       R"(ok {"id":-3})"},
      {"create_study_plan", {{"input", {{"goal", "g"}}}, {"language", "en"}, {"startDate", "2025-01-01"}}, "POST",
       "/study-plans", R"({"goal":"g","language":"en","startDate":"2025-01-01"})", Reply::json(201, {{"id", 9}}),
       R"(ok {"id":9})"},
      {"toggle_study_plan_item", {{"planId", 4}, {"itemId", -1}, {"done", false}}, "POST",
       "/study-plans/4/items/-1", R"({"done":false})", Reply::json(200, {{"done", false}}), R"(ok {"done":false})"},
      {"delete_study_plan", {{"id", 12}}, "DELETE", "/study-plans/12", "", Reply::empty(204), "ok null"},
      {"delete_study_plan", {{"id", 12}}, "DELETE", "/study-plans/12", "", Reply::json(200, {{"x", 1}}),
       "ok null"},
      {"get_schedule_progress", json::object(), "GET", "/courses/schedule-progress", "", Reply::empty(200),
       "ok null"},
      {"set_grading", json::object(), "PUT", "/me/grading", R"({"gradingScale":null,"gradingSystem":null})",
       Reply::json(200, {{"saved", true}}), "ok null"},
      {"set_grading", {{"gradingSystem", ""}, {"gradingScale", {{"A", 90}, {"B", 80}}}}, "PUT", "/me/grading",
       R"({"gradingScale":{"A":90,"B":80},"gradingSystem":""})", Reply::empty(204), "ok null"},
      {"set_user_language", {{"language", " fr "}}, "PUT", "/me/language", R"({"language":" fr "})",
       Reply::json(200, {{"language", "fr"}}), "ok null"},
      {"set_leaderboard_anonymous", {{"anonymous", false}}, "POST", "/leaderboard/anonymous", R"({"anonymous":false})",
       Reply::empty(200), "ok null"},
      {"get_leaderboard", {{"metric", "streak"}}, "GET", "/leaderboard?metric=streak", "",
       Reply::json(200, {"s"}), R"(ok ["s"])"},
      {"get_progress", json::object(), "GET", "/progress", "", Reply::json(200, {{"p", 1}}), R"(ok {"p":1})"},
      {"save_term_dates", {{"termStart", "soon"}, {"termEnd", ""}}, "POST", "/onboarding/term-dates",
       R"({"termEnd":"","termStart":"soon"})", Reply::json(200, {{"ok", 1}}), R"(ok {"ok":1})"},
      {"advance_term", {{"payload", nullptr}}, "POST", "/onboarding/term", "null", Reply::json(200, {{"t", 2}}),
       R"(ok {"t":2})"},
      {"advance_term", {{"payload", {1, 2}}}, "POST", "/onboarding/term", "[1,2]", Reply::empty(200), "ok null"},
      {"heard_from_save", {{"source", ""}}, "PUT", "/me/heard-from", R"({"source":""})", Reply::json(200, {{"s", 1}}),
       R"(ok {"s":1})"},
      {"onboarding_complete", json::object(), "POST", "/onboarding/complete", "", Reply::empty(204), "ok null"},
      {"onboarding_events", {{"events", json::object()}}, "POST", "/onboarding/events", R"({"events":{}})",
       Reply::json(200, {{"n", 1}}), "ok null"},
      {"onboarding_pull", json::object(), "GET", "/onboarding/sync", "", Reply::empty(200), "ok null"},
      {"onboarding_sync", {{"profile", "text"}}, "POST", "/onboarding/sync", R"("text")", Reply::json(200, {{"p", 1}}),
       R"(ok {"p":1})"},
      {"set_user_timezone", {{"timezone", "Europe/Berlin"}}, "PUT", "/me/timezone", R"({"timezone":"Europe/Berlin"})",
       Reply::json(200, {{"x", 1}}), "ok true"},
  };
  return cases;
}

// Replies are registered by path without the query: "/leaderboard?metric=streak" gives
// "/leaderboard". Without a '?', find returns npos and substr keeps the whole target.
std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

TEST_F(ProfileTest, EveryCommandSendsItsRequestAndAnswersItsReply) {
  std::set<std::string_view> covered;
  for (const auto& c : sent_cases()) {
    // The name is taken from the table entry, and the set folds repeated rows into one, so its
    // size counts distinct commands rather than rows.
    covered.insert(command_def(c.command).name);
    // Requests of earlier rows are dropped so that the count below belongs to this row alone.
    svc.clear_requests();
    // A later registration for the same method and path takes over from the earlier one, which
    // lets the two record_activity rows receive different replies.
    svc.on(c.method, path_of(c.target), c.reply);
    EXPECT_EQ(call(c.command, c.args), c.outcome) << c.command << " " << c.args;
    auto sent = svc.requests();
    // This must stop the test rather than just record a failure, because the checks below index
    // the first request.
    ASSERT_EQ(sent.size(), 1u) << c.command << " " << c.args;
    EXPECT_EQ(sent[0].method, c.method) << c.command;
    // The full target is compared here, query included, although the reply was registered by path
    // only.
    EXPECT_EQ(sent[0].target, c.target) << c.command;
    EXPECT_EQ(sent[0].body, c.body) << c.command << " " << c.args;
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-1") << c.command;
  }
  covered.insert("study_plan_calendar");  // its own tests: bytes into a file
  // Equal sizes mean that each distinct name in the table was exercised. The calendar command is
  // added by hand because its answer is a file path and does not fit a row.
  EXPECT_EQ(covered.size(), profile_commands().size());
}

// Nothing is stored yet, so the cached reads answer the failure too.
TEST_F(ProfileTest, FailuresAreTheRequestLayersTexts) {
  const json refused = {{"error", {{"code", "bad_input"}, {"message", "no"}}}};
  std::set<std::string> tried;
  for (const auto& c : sent_cases()) {
    // Only the first row of each command is tried, as insert reports false for a repeat. The time
    // zone command is skipped here; its refused request is checked with the TimeZone tests.
    if (command_def(c.command).name == "set_user_timezone" || !tried.insert(c.command).second) continue;
    // The expected text combines all three parts of the refusal: the code in brackets, the
    // message, then the status in parentheses. No call in this test may succeed before the end, or
    // a cached read would answer its copy instead of the error.
    svc.on(c.method, path_of(c.target), Reply::json(422, refused));
    EXPECT_EQ(call(c.command, c.args), "err [bad_input] no (422)") << c.command;
  }
  go_offline();
  // All rows run again here, repeats and the time zone included. The zone still counts as changed
  // because none was ever accepted in this test, so it too reaches the network and fails.
  for (const auto& c : sent_cases())
    EXPECT_EQ(call(c.command, c.args), std::string("err ") + kNetwork) << c.command;
}

TEST_F(ProfileTest, UnreadableBodiesFailOnlyWhereTheReplyIsRead) {
  // The split follows what a command does with its reply. get_quorvik returns the parsed body and
  // so reports the parse error, while set_quorvik on the same path needs only a success status and
  // answers null. A command that starts returning its reply has to move from the second group to
  // the first.
  test::expect_unreadable_body_outcomes(svc, profile_commands(), {
      {"get_quorvik", json::object(), "GET", "/onboarding/quorvik", "err expected value at line 1 column 1"},
      {"create_study_plan", {{"input", 1}}, "POST", "/study-plans", "err expected value at line 1 column 1"},
      {"onboarding_pull", json::object(), "GET", "/onboarding/sync", "err expected value at line 1 column 1"},
      {"set_quorvik", {{"quorvikId", "a"}, {"quorvikName", "b"}, {"quorvikIcon", "c"}}, "POST", "/onboarding/quorvik",
       "ok null"},
      {"delete_study_plan", {{"id", 1}}, "DELETE", "/study-plans/1", "ok null"},
      {"set_grading", json::object(), "PUT", "/me/grading", "ok null"},
      {"onboarding_complete", json::object(), "POST", "/onboarding/complete", "ok null"},
  });
}

TEST_F(ProfileTest, ArgumentsAreRefusedBeforeAnythingIsSent) {
  // Types are matched strictly, with no conversion: 12.5 is not cut to 12, "60" is not read as a
  // number, and 1 is not taken as true. The message names the argument at fault, so set_quorvik
  // with a valid id and a numeric name reports `quorvikName`. An absent required key and an
  // explicit null give different texts, as termEnd and timezone show. Optional arguments are
  // checked too once they are given a value, such as a numeric language.
  test::expect_refused_before_sending(svc, profile_commands(), {
      {"activity_study_time", {{"seconds", 12.5}},
       "invalid args `seconds` for command `activity_study_time`: invalid type: floating point `12.5`, expected i64"},
      {"activity_study_time", {{"seconds", "60"}},
       "invalid args `seconds` for command `activity_study_time`: invalid type: string \"60\", expected i64"},
      {"record_activity", json::object(),
       "invalid args `entry` for command `record_activity`: command record_activity missing required key entry"},
      {"set_quorvik", {{"quorvikId", "a"}, {"quorvikName", 1}, {"quorvikIcon", "c"}},
       "invalid args `quorvikName` for command `set_quorvik`: invalid type: integer `1`, expected a string"},
      {"get_study_plan", {{"id", "7"}},
       "invalid args `id` for command `get_study_plan`: invalid type: string \"7\", expected i64"},
      {"create_study_plan", {{"input", json::object()}, {"language", 1}},
       "invalid args `language` for command `create_study_plan`: invalid type: integer `1`, expected a string"},
      {"toggle_study_plan_item", {{"planId", 1}, {"itemId", 2}, {"done", "true"}},
       "invalid args `done` for command `toggle_study_plan_item`: invalid type: string \"true\", expected a boolean"},
      {"set_grading", {{"gradingSystem", 5}},
       "invalid args `gradingSystem` for command `set_grading`: invalid type: integer `5`, expected a string"},
      {"set_user_timezone", {{"timezone", nullptr}},
       "invalid args `timezone` for command `set_user_timezone`: invalid type: null, expected a string"},
      {"set_leaderboard_anonymous", {{"anonymous", 1}},
       "invalid args `anonymous` for command `set_leaderboard_anonymous`: invalid type: integer `1`, expected a "
       "boolean"},
      {"get_leaderboard", {{"metric", 1}},
       "invalid args `metric` for command `get_leaderboard`: invalid type: integer `1`, expected a string"},
      {"save_term_dates", {{"termStart", "a"}},
       "invalid args `termEnd` for command `save_term_dates`: command save_term_dates missing required key termEnd"},
      {"study_plan_calendar", {{"id", 1.5}, {"title", "t"}},
       "invalid args `id` for command `study_plan_calendar`: invalid type: floating point `1.5`, expected i64"},
      {"study_plan_calendar", {{"id", 1}, {"title", nullptr}},
       "invalid args `title` for command `study_plan_calendar`: invalid type: null, expected a string"},
  });
}

// The bodies built from arguments: the heard-from detail and the new plan's overrides.
TEST_F(ProfileTest, BuiltBodies) {
  // For heard_from_save, the detail is trimmed and left out when nothing remains: "  word\t"
  // becomes "word", while null, "" and "\t \n" drop the key. Trimming covers Unicode spaces such
  // as U+00A0 and U+3000, but U+200B is not white space and is kept. The source is sent untouched,
  // so " x " keeps its spaces.
  struct Case {
    std::string command;
    // For create_study_plan, a non-empty language or startDate is written over the same key of an
    // object input: "en" replaces "de", but null or "" leaves "de". These values are not trimmed,
    // so a startDate of " " is sent. An input that is an array, a string or null goes out
    // unchanged and the overrides are dropped.
    json args;
    // Raw literals suit most bodies, but the one with U+200B needs an ordinary literal, since
    // escapes are not interpreted inside a raw one.
    std::string body;
  } cases[] = {
      {"heard_from_save", {{"source", "friend"}}, R"({"source":"friend"})"},
      {"heard_from_save", {{"source", "friend"}, {"detail", nullptr}}, R"({"source":"friend"})"},
      {"heard_from_save", {{"source", "friend"}, {"detail", ""}}, R"({"source":"friend"})"},
      {"heard_from_save", {{"source", "friend"}, {"detail", "\t \n"}}, R"({"source":"friend"})"},
      {"heard_from_save", {{"source", "friend"}, {"detail", "\u00a0\u3000"}}, R"({"source":"friend"})"},
      {"heard_from_save", {{"source", " x "}, {"detail", "  word\t"}}, R"({"detail":"word","source":" x "})"},
      {"heard_from_save", {{"source", "s"}, {"detail", "\u200b"}}, "{\"detail\":\"\u200b\",\"source\":\"s\"}"},
      {"create_study_plan", {{"input", {{"language", "de"}}}, {"language", "en"}}, R"({"language":"en"})"},
      {"create_study_plan", {{"input", {{"language", "de"}}}, {"language", nullptr}}, R"({"language":"de"})"},
      {"create_study_plan", {{"input", {{"language", "de"}}}, {"language", ""}, {"startDate", " "}},
       R"({"language":"de","startDate":" "})"},
      {"create_study_plan", {{"input", {1}}, {"language", "en"}, {"startDate", "d"}}, "[1]"},
      {"create_study_plan", {{"input", "plan"}, {"language", "en"}}, R"("plan")"},
      {"create_study_plan", {{"input", nullptr}, {"language", "en"}}, "null"},
      {"onboarding_events", {{"events", {1, 2}}}, R"({"events":[1,2]})"},
      {"onboarding_events", {{"events", nullptr}}, R"({"events":null})"},
  };
  // Empty replies make each case answer null, so the cases differ only in the body that was sent.
  // One registration per path serves all cases of its command.
  svc.on("PUT", "/me/heard-from", Reply::empty(200));
  svc.on("POST", "/study-plans", Reply::empty(200));
  svc.on("POST", "/onboarding/events", Reply::empty(200));
  for (const auto& c : cases) {
    svc.clear_requests();
    EXPECT_EQ(call(c.command, c.args), "ok null") << c.args;
    auto sent = svc.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, c.body) << c.args;
  }
}

}  // namespace
}  // namespace tw::api::profile::testing
