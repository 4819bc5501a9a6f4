// Every notification command against the fake service: method, target, authorization, body bytes and
// the exact reply or error text.
#include <set>

#include "notifications_fixture.hpp"

namespace tw::api::notifications::testing {
namespace {

using Sent = test::SentCase;
using test::path_of;

// Runs the notification and daily-question commands through tables of cases. One table,
// sent_cases(), gives the request and the answer expected for each call, and it is used three
// times: for the normal replies, for a 404 from the service and for the offline text. Two shorter
// tables cover reply bodies that cannot be read and arguments that are refused before a request
// goes out. A case with an empty method stands for a call that sends nothing, and the loops over
// the shared table rely on that to skip it.
json numbered_events(int count) {
  auto events = json::array();
  for (int i = 0; i < count; ++i) events.push_back(i);
  return events;
}

// One case per command at least; ids with reserved, non-ASCII and empty segments.
const std::vector<Sent>& sent_cases() {
  // The fields are command, arguments, method, target, request body, reply and expected answer.
  // Path ids are percent-encoded as one segment, so "a/b c%é" becomes a%2Fb%20c%25%C3%A9, while
  // letters, digits and -._~ stay. An empty id still sends, leaving an empty segment, as in
  // /daily-question//answer. Topics are joined with commas first and encoded as a whole
  // afterwards, so ["a", "b c"] becomes a%2Cb%20c. Body keys come out in alphabetical order,
  // because the JSON objects are kept sorted, and the expected bytes depend on it.
  static const std::vector<Sent> cases = {
      {"daily_question_today", json::object(), "GET", "/daily-question/today", "",
       Reply::json(200, {{"id", "q"}, {"x", 1}}), R"(ok {"id":"q","x":1})"},
      {"daily_question_get", {{"id", "a/b c%é"}}, "GET", "/daily-question/a%2Fb%20c%25%C3%A9", "",
       Reply::json(200, {{"id", "x"}}), R"(ok {"id":"x"})"},
      {"daily_question_get", {{"id", "Az09-._~"}}, "GET", "/daily-question/Az09-._~", "", Reply::text(200, " \n"),
       "ok null"},
      {"daily_question_get", {{"id", ""}}, "GET", "/daily-question/", "", Reply::json(200, {1}), "ok [1]"},
      {"daily_question_answer", {{"id", "q"}, {"choice", 0}}, "POST", "/daily-question/q/answer", R"({"choice":0})",
       Reply::json(200, {{"correct", true}}), R"(ok {"correct":true})"},
      {"daily_question_answer", {{"id", ""}, {"choice", 2}}, "POST", "/daily-question//answer", R"({"choice":2})",
       Reply::empty(200), "ok null"},
      {"notifications_categories_get", json::object(), "GET", "/notifications/categories", "",
       Reply::json(200, {{"categories", {{{"key", "k"}}}}}), R"(ok {"categories":[{"key":"k"}]})"},
      {"notifications_category_set", {{"key", "k"}, {"enabled", false}}, "PUT", "/notifications/categories",
       R"({"enabled":false,"key":"k"})", Reply::text(200, "not json"), "ok null"},
      {"notifications_category_set", {{"key", ""}, {"enabled", true}}, "PUT", "/notifications/categories",
       R"({"enabled":true,"key":""})", Reply::empty(204), "ok null"},
      {"notifications_email_categories_get", json::object(), "GET", "/notifications/email-categories", "",
       Reply::empty(200), "ok null"},
      {"notifications_email_category_set", {{"key", "a/b"}, {"enabled", true}}, "PUT",
       "/notifications/email-categories", R"({"enabled":true,"key":"a/b"})", Reply::json(200, {{"x", 1}}),
       "ok null"},
      {"notifications_set_enabled", {{"enabled", false}}, "PUT", "/notifications/preferences", R"({"enabled":false})",
       Reply::empty(204), "ok null"},
      {"notifications_inbox", json::object(), "GET", "/notifications/inbox", "",
       Reply::json(200, {{"items", json::array()}}), R"(ok {"items":[]})"},
      {"notifications_mark_read", {{"ids", {3, -1, 3, INT64_MAX}}}, "POST", "/notifications/read",
       R"({"ids":[3,-1,3,9223372036854775807]})", Reply::empty(204), "ok null"},
      {"notifications_mark_read", {{"ids", json::array()}}, "POST", "/notifications/read", R"({"ids":[]})",
       Reply::empty(204), "ok null"},
      {"notifications_mark_all_read", {{"ids", {1}}}, "POST", "/notifications/read", R"({"all":true})",
       Reply::text(200, "x"), "ok null"},
      {"notifications_delete", {{"ids", {INT64_MIN}}}, "POST", "/notifications/delete",
       R"({"ids":[-9223372036854775808]})", Reply::empty(204), "ok null"},
      {"notifications_delete", {{"ids", json::array()}}, "POST", "/notifications/delete", R"({"ids":[]})",
       Reply::empty(204), "ok null"},
      {"notifications_delete_all", json::object(), "POST", "/notifications/delete", R"({"all":true})",
       Reply::json(200, {{"deleted", 4}}), "ok null"},
      {"notifications_track", {{"events", {"a", 1, nullptr, {{"k", {1, 2}}}}}}, "POST", "/notifications/track",
       R"({"events":["a",1,null,{"k":[1,2]}]})", Reply::empty(204), "ok null"},
      {"notifications_track", {{"events", numbered_events(51)}}, "POST", "/notifications/track",
       json{{"events", numbered_events(50)}}.dump(), Reply::empty(204), "ok null"},
      {"notifications_track", {{"events", json::array()}}, "", "", "", Reply::empty(204), "ok null"},
      {"notifications_schedule_reminder",
       {{"deliverInSeconds", -5}, {"title", ""}, {"body", "b"}, {"dedupKey", "k"}}, "POST", "/notifications/schedule",
       R"({"body":"b","data":null,"dedupKey":"k","deliverInSeconds":-5,"title":""})", Reply::empty(204), "ok null"},
      {"notifications_schedule_reminder",
       {{"deliverInSeconds", 0}, {"title", "t"}, {"body", ""}, {"data", {{"n", {1}}}}, {"dedupKey", ""}}, "POST",
       "/notifications/schedule", R"({"body":"","data":{"n":[1]},"dedupKey":"","deliverInSeconds":0,"title":"t"})",
       Reply::json(200, {{"id", 1}}), "ok null"},
      {"notifications_schedule_reminder",
       {{"deliverInSeconds", 60}, {"title", "t"}, {"body", "b"}, {"data", nullptr}, {"dedupKey", "k"}}, "POST",
       "/notifications/schedule", R"({"body":"b","data":null,"dedupKey":"k","deliverInSeconds":60,"title":"t"})",
       Reply::empty(204), "ok null"},
      {"notifications_cancel_reminder", {{"dedupKey", "never"}}, "POST", "/notifications/schedule/cancel",
       R"({"dedupKey":"never"})", Reply::empty(204), "ok null"},
      {"notifications_topics", json::object(), "GET", "/notifications/topics", "", Reply::json(200, {"a", "b"}),
       R"(ok ["a","b"])"},
      {"notifications_topics", json::object(), "GET", "/notifications/topics", "", Reply::empty(200), "ok null"},
      {"notifications_subscribe", {{"topics", {"b", "a", "b"}}}, "POST", "/notifications/topics",
       R"({"topics":["b","a","b"]})", Reply::json(200, {{"ok", 1}}), "ok null"},
      {"notifications_subscribe", {{"topics", json::array()}}, "POST", "/notifications/topics", R"({"topics":[]})",
       Reply::empty(204), "ok null"},
      {"notifications_unsubscribe", {{"topics", {"a", "b c"}}}, "DELETE", "/notifications/topics?topics=a%2Cb%20c", "",
       Reply::json(200, {{"ok", 1}}), "ok null"},
      {"notifications_unsubscribe", {{"topics", {"a,b", "é", "a,b"}}}, "DELETE",
       "/notifications/topics?topics=a%2Cb%2C%C3%A9%2Ca%2Cb", "", Reply::empty(204), "ok null"},
      {"notifications_unsubscribe", {{"topics", json::array()}}, "DELETE", "/notifications/topics?topics=", "",
       Reply::empty(204), "ok null"},
      // With no host nothing is granted, and without a refresh token nobody is polled.
      {"notifications_permission", json::object(), "", "", "", {}, R"(ok "prompt")"},
      {"notifications_request_permission", json::object(), "", "", "", {}, "err no notification host"},
      {"notifications_poll_now", json::object(), "", "", "", {}, "ok 0"},
  };
  // Built once, on the first call, and shared by reference, so a test must not expect a fresh
  // copy. Some limits the cases pin down: of 51 tracked events the first 50 are sent, and an empty
  // event list sends nothing, whereas empty id and topic lists are still sent. A reminder without
  // data sends null for it, the same as an explicit null. Arguments a command does not use are
  // ignored: mark_all_read with ids sends just {"all":true}. Commands that read no reply answer
  // null whatever the body holds, even "not json".
  return cases;
}

TEST_F(NotificationsTest, EveryCommandSendsItsRequestAndAnswersItsReply) {
  // The lambda ignores the command name, so the same bearer token is expected on each request, the
  // daily-question ones included.
  test::expect_sent_cases(svc, notifications_commands(), sent_cases(),
                          [](std::string_view) { return std::optional<std::string>("Bearer tok-1"); });
}

TEST_F(NotificationsTest, ServiceErrorsAreTheReadableTextsAndOfflineTheNetworkText) {
  // The expected text is put together from this reply as [code] message (status), which gives
  // "[not_found] gone (404)".
  const json not_found = {{"error", {{"code", "not_found"}, {"message", "gone"}}}};
  std::set<std::string> tried;
  for (const auto& c : sent_cases()) {
    // The method is tested first, so a case that sends nothing does not mark its command as tried.
    // A command such as notifications_track is then still covered by its first case that does
    // send. One case per command is enough here, since the same error reply is used for each.
    if (c.method.empty() || !tried.insert(c.command).second) continue;
    // Replies are registered by path, while some targets, such as that of
    // notifications_unsubscribe, also carry a query.
    svc.on(c.method, path_of(c.target), Reply::json(404, not_found));
    // This holds for the commands that ignore a successful body as well: the status is checked
    // even where the reply is not read.
    EXPECT_EQ(call(c.command, c.args), "err [not_found] gone (404)") << c.command;
  }
  // Comes after the 404 loop, which needs the service to answer.
  go_offline();
  for (const auto& c : sent_cases()) {
    // Calls that send nothing cannot fail on the network. They include the empty tracking call,
    // which is therefore checked separately below, and the permission commands, which answer
    // locally.
    if (c.method.empty()) continue;
    EXPECT_EQ(call(c.command, c.args), std::string("err ") + test::kNetworkText) << c.command;
  }
  // An empty tracking call never reaches the network.
  EXPECT_EQ(call("notifications_track", {{"events", json::array()}}), "ok null");
}

TEST_F(NotificationsTest, UnreadableBodiesFailOnlyWhereTheReplyIsRead) {
  // The daily-question and inbox commands parse the body and pass on the parser's error. The two
  // setters look no further than a successful status and answer null. A blank body is not an
  // unreadable one: in sent_cases() an empty reply, or one of just whitespace, gives null for the
  // reading commands too.
  test::expect_unreadable_body_outcomes(svc, notifications_commands(), {
      {"daily_question_today", json::object(), "GET", "/daily-question/today", "err expected value at line 1 column 1"},
      {"daily_question_answer", {{"id", "q"}, {"choice", 1}}, "POST", "/daily-question/q/answer",
       "err expected value at line 1 column 1"},
      {"notifications_inbox", json::object(), "GET", "/notifications/inbox", "err expected value at line 1 column 1"},
      {"notifications_set_enabled", {{"enabled", true}}, "PUT", "/notifications/preferences", "ok null"},
      {"notifications_cancel_reminder", {{"dedupKey", "k"}}, "POST", "/notifications/schedule/cancel", "ok null"},
  });
}

// Two kinds of refusal are told apart. A value of the wrong type or outside its integer type gets
// the long "invalid args" text, which names the argument and the command. A value that fits its
// type but not the command's own rule gets a short text. For choice, an unsigned 8-bit number, 3
// and 255 fit and fail the rule of 0 to 2, while 256 and -1 do not fit at all.
TEST_F(NotificationsTest, ArgumentsAreRefusedBeforeAnythingIsSent) {
  // Types are checked before the command's own rule: with id 1 and choice 9 the answer is about
  // id. Lists are checked element by element, so [1, 1.5] is refused for 1.5 alone. The id
  // 9223372036854775808 is one above the largest signed 64-bit value, which sent_cases() shows
  // being accepted. Mind the braces when adding cases: {{"a", 1}} builds a JSON object, hence
  // "invalid type: map" for events, while {"a", 1} under topics builds a two-element array. Keys
  // without a default, such as dedupKey, are reported when missing, unlike data.
  test::expect_refused_before_sending(svc, notifications_commands(), {
      {"daily_question_answer", {{"id", "q"}, {"choice", 3}}, "choice must be 0, 1 or 2"},
      {"daily_question_answer", {{"id", "q"}, {"choice", 255}}, "choice must be 0, 1 or 2"},
      {"daily_question_answer", {{"id", "q"}, {"choice", 256}},
       "invalid args `choice` for command `daily_question_answer`: invalid value: integer `256`, expected u8"},
      {"daily_question_answer", {{"id", "q"}, {"choice", -1}},
       "invalid args `choice` for command `daily_question_answer`: invalid value: integer `-1`, expected u8"},
      {"daily_question_answer", {{"id", "q"}, {"choice", 1.5}},
       "invalid args `choice` for command `daily_question_answer`: invalid type: floating point `1.5`, expected u8"},
      {"daily_question_answer", {{"id", 1}, {"choice", 9}},
       "invalid args `id` for command `daily_question_answer`: invalid type: integer `1`, expected a string"},
      {"daily_question_get", json::object(),
       "invalid args `id` for command `daily_question_get`: command daily_question_get missing required key id"},
      {"notifications_category_set", {{"key", 1}, {"enabled", true}},
       "invalid args `key` for command `notifications_category_set`: invalid type: integer `1`, expected a string"},
      {"notifications_email_category_set", {{"key", "k"}, {"enabled", "true"}},
       "invalid args `enabled` for command `notifications_email_category_set`: invalid type: string \"true\", "
       "expected a boolean"},
      {"notifications_set_enabled", {{"enabled", 1}},
       "invalid args `enabled` for command `notifications_set_enabled`: invalid type: integer `1`, expected a boolean"},
      {"notifications_mark_read", {{"ids", {1, 1.5}}},
       "invalid args `ids` for command `notifications_mark_read`: invalid type: floating point `1.5`, expected i64"},
      {"notifications_delete", {{"ids", {9223372036854775808ull}}},
       "invalid args `ids` for command `notifications_delete`: invalid value: integer `9223372036854775808`, "
       "expected i64"},
      {"notifications_delete", {{"ids", 1}},
       "invalid args `ids` for command `notifications_delete`: invalid type: integer `1`, expected a sequence"},
      {"notifications_track", {{"events", {{"a", 1}}}},
       "invalid args `events` for command `notifications_track`: invalid type: map, expected a sequence"},
      {"notifications_track", json::object(),
       "invalid args `events` for command `notifications_track`: command notifications_track missing required key "
       "events"},
      {"notifications_schedule_reminder",
       {{"deliverInSeconds", 1.5}, {"title", "t"}, {"body", "b"}, {"dedupKey", "k"}},
       "invalid args `deliverInSeconds` for command `notifications_schedule_reminder`: invalid type: floating point "
       "`1.5`, expected i64"},
      {"notifications_schedule_reminder", {{"deliverInSeconds", 1}, {"title", "t"}, {"body", "b"}},
       "invalid args `dedupKey` for command `notifications_schedule_reminder`: command "
       "notifications_schedule_reminder missing required key dedupKey"},
      {"notifications_unsubscribe", {{"topics", {"a", 1}}},
       "invalid args `topics` for command `notifications_unsubscribe`: invalid type: integer `1`, expected a string"},
      {"notifications_subscribe", {{"topics", nullptr}},
       "invalid args `topics` for command `notifications_subscribe`: invalid type: null, expected a sequence"},
  });
}

}  // namespace
}  // namespace tw::api::notifications::testing
