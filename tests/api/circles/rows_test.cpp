// Every circle command against the fake service: method, target, authorization, body bytes and the
// exact reply or error text; word sets, clamps, trims and argument refusals.
#include <set>

#include "circles_fixture.hpp"

namespace tw::api::circles::testing {
namespace {

using Sent = test::SentCase;
using test::path_of;

// The shortest stream that ends in an orderly way. The table's chat rows use it because they check
// the request and the null answer; the events are covered in chat_stream_test.cpp.
constexpr const char* kDoneStream = "event: done\ndata: {}\n\n";

// Arguments for the commands that act on one question of a session. Members of `extra` are added
// or replace the defaults: {"questionId", "q/1 x"} takes the place of "q". A default can't be
// removed this way, so cases for a missing key write their arguments out in full.
json session(json extra = json::object()) {
  json args{{"circleId", "c"}, {"sessionId", "s"}, {"questionId", "q"}};
  // update() stores a null as a null instead of erasing the member, so a case can pass {"body",
  // nullptr} and test an explicit null rather than an absent argument.
  args.update(extra);
  return args;
}

// The smallest set of arguments circles_answer accepts; choiceIndex, typedAnswer, confidence and
// latencyMs are optional and come in through `extra`.
json answer(json extra = json::object()) {
  // The odd answeredAt is deliberate in its effect: the expected bodies carry "not a date"
  // unchanged, which shows that the command forwards the text without parsing it as a time.
  json args{{"circleId", "c"},  {"sessionId", "s"}, {"clientId", "k"},
            {"questionId", "q"}, {"phase", "pre"},   {"answeredAt", "not a date"}};
  // As in session(), a null given here survives. The "revote" row relies on it: choiceIndex is
  // null and is left out of the body, while an empty typedAnswer is sent.
  args.update(extra);
  return args;
}

// One case per command at least, then the clamps, the trims and the optional members.
const std::vector<Sent>& sent_cases() {
  // Each row reads: command, arguments, method, target, body, the service's reply, the command's
  // answer. Bodies are compared as text, and nlohmann's json writes object members sorted by name,
  // so a new expected body must list them that way: courseCode, courseId, courseLabel. An empty
  // body string and "{}" are different expectations: circles_leave sends no body,
  // circles_library_save without a module sends an empty object. The first row of a command is
  // also used by the refusal test, so it must have arguments that get as far as being sent.
  static const std::vector<Sent> cases = {
      // ---- circles
      {"circles_list", {{"unused", 1}}, "GET", "/circles", "", Reply::json(200, {{"circles", json::array()}}),
       R"(ok {"circles":[]})"},
      {"circles_create",
       {{"clientId", " c "}, {"name", "  Biology\t"}, {"courseLabel", " L "}, {"timezone", ""}}, "POST", "/circles",
       R"({"clientId":" c ","courseLabel":" L ","name":"Biology","timezone":"UTC"})", Reply::json(201, {{"id", "c1"}}),
       R"(ok {"id":"c1"})"},
      {"circles_create",
       {{"clientId", "c"}, {"name", " \u3000"}, {"courseLabel", "L"}, {"courseCode", ""}, {"courseId", nullptr},
        {"targetSize", -3}, {"timezone", " "}},
       "POST", "/circles", R"({"clientId":"c","courseLabel":"L","name":"","targetSize":-3,"timezone":" "})",
       Reply::empty(200), "ok null"},
      {"circles_create",
       {{"clientId", "c"}, {"name", "N"}, {"courseLabel", ""}, {"courseCode", " X "}, {"courseId", "id"},
        {"timezone", "Europe/Paris"}},
       "POST", "/circles", R"({"clientId":"c","courseCode":" X ","courseId":"id","courseLabel":"","name":"N","timezone":"Europe/Paris"})",
       Reply::empty(200), "ok null"},
      // The reply is written out again: members by name, a repeated one keeps its last value.
      {"circles_get", {{"circleId", "a/b c"}}, "GET", "/circles/a%2Fb%20c", "",
       Reply::text(200, R"({"z":1,"a":2,"a":3})", "application/json"), R"(ok {"a":3,"z":1})"},
      {"circles_get", {{"circleId", ""}}, "GET", "/circles/", "", Reply::text(200, " \r\n "), "ok null"},
      {"circles_update",
       {{"circleId", "c"},
        {"patch",
         {{"name", " N "}, {"color", "red"}, {"Name", "x"}, {"sponsorMemberId", nullptr}, {"experimentOn", true},
          {"weeklyOpenDow", 3}, {"weeklyOpenMin", {1}}, {"timezone", "UTC"}}}},
       "PATCH", "/circles/c",
       R"({"experimentOn":true,"name":" N ","sponsorMemberId":null,"timezone":"UTC","weeklyOpenDow":3,"weeklyOpenMin":[1]})",
       Reply::json(200, {{"id", "c"}}), R"(ok {"id":"c"})"},
      {"circles_update", {{"circleId", "c"}, {"patch", nullptr}}, "PATCH", "/circles/c", "{}", Reply::empty(200),
       "ok null"},
      {"circles_update", {{"circleId", "c"}, {"patch", {1, 2}}}, "PATCH", "/circles/c", "{}", Reply::empty(200),
       "ok null"},
      {"circles_update", {{"circleId", "c"}, {"patch", "name"}}, "PATCH", "/circles/c", "{}", Reply::empty(200),
       "ok null"},
      {"circles_delete", {{"circleId", "c"}}, "DELETE", "/circles/c", "", Reply::json(200, {{"deleted", true}}),
       "ok null"},
      {"circles_delete", {{"circleId", "c"}}, "DELETE", "/circles/c", "", Reply::empty(204), "ok null"},
      // ---- library
      {"circles_library_add", {{"circleId", "c"}, {"clientId", " k "}, {"kind", "flashcard_set"}, {"refId", ""}},
       "POST", "/circles/c/library", R"({"clientId":" k ","kind":"flashcard_set","refId":""})",
       Reply::json(200, {{"id", "i"}}), R"(ok {"id":"i"})"},
      {"circles_library_add", {{"circleId", "c"}, {"clientId", "k"}, {"kind", "document"}, {"refId", "d"}}, "POST",
       "/circles/c/library", R"({"clientId":"k","kind":"document","refId":"d"})", Reply::empty(200), "ok null"},
      {"circles_library_add", {{"circleId", "c"}, {"clientId", "k"}, {"kind", "quiz_set"}, {"refId", "q"}}, "POST",
       "/circles/c/library", R"({"clientId":"k","kind":"quiz_set","refId":"q"})", Reply::empty(200), "ok null"},
      {"circles_library_remove", {{"circleId", "c"}, {"itemId", "i?#"}}, "DELETE", "/circles/c/library/i%3F%23", "",
       Reply::json(200, {{"removed", 1}}), "ok null"},
      {"circles_library_open", {{"circleId", "c"}, {"itemId", "7"}}, "GET", "/circles/c/library/7/open", "",
       Reply::json(200, {{"url", "u"}}), R"(ok {"url":"u"})"},
      {"circles_library_save", {{"circleId", "c"}, {"itemId", "i"}}, "POST", "/circles/c/library/i/save", "{}",
       Reply::json(200, {1}), "ok [1]"},
      {"circles_library_save", {{"circleId", "c"}, {"itemId", "i"}, {"moduleId", nullptr}}, "POST",
       "/circles/c/library/i/save", "{}", Reply::empty(200), "ok null"},
      {"circles_library_save", {{"circleId", "c"}, {"itemId", "i"}, {"moduleId", ""}}, "POST",
       "/circles/c/library/i/save", "{}", Reply::empty(200), "ok null"},
      {"circles_library_save", {{"circleId", "c"}, {"itemId", "i"}, {"moduleId", " "}}, "POST",
       "/circles/c/library/i/save", R"({"moduleId":" "})", Reply::empty(200), "ok null"},
      // ---- membership and invites
      {"circles_create_invite", {{"circleId", "c"}}, "POST", "/circles/c/invites", "{}",
       Reply::json(200, {{"code", "X"}}), R"(ok {"code":"X"})"},
      {"circles_create_invite", {{"circleId", "c"}, {"maxUses", nullptr}, {"ttlDays", 7}}, "POST",
       "/circles/c/invites", R"({"ttlDays":7})", Reply::empty(200), "ok null"},
      {"circles_create_invite", {{"circleId", "c"}, {"maxUses", 0}, {"ttlDays", -1}}, "POST", "/circles/c/invites",
       R"({"maxUses":0,"ttlDays":-1})", Reply::empty(200), "ok null"},
      {"circles_invite_preview", {{"code", "a/b ?\u00e9"}}, "GET", "/circles/invites/a%2Fb%20%3F%C3%A9", "",
       Reply::json(200, {{"name", "N"}}), R"(ok {"name":"N"})"},
      {"circles_join", {{"code", ""}, {"courseId", ""}}, "POST", "/circles/join", R"({"code":""})",
       Reply::json(200, {{"id", "c"}}), R"(ok {"id":"c"})"},
      {"circles_join", {{"code", " X "}, {"courseId", nullptr}}, "POST", "/circles/join", R"({"code":" X "})",
       Reply::empty(200), "ok null"},
      {"circles_join", {{"code", "X"}, {"courseId", "k"}}, "POST", "/circles/join", R"({"code":"X","courseId":"k"})",
       Reply::empty(200), "ok null"},
      {"circles_leave", {{"circleId", "c"}}, "POST", "/circles/c/leave", "", Reply::json(200, {{"left", true}}),
       "ok null"},
      {"circles_remove_member", {{"circleId", "c 1"}, {"memberId", "a/b"}}, "DELETE", "/circles/c%201/members/a%2Fb",
       "", Reply::empty(204), "ok null"},
      {"circles_update_me", {{"circleId", "c"}}, "PATCH", "/circles/c/me", "{}", Reply::json(200, {{"me", 1}}),
       R"(ok {"me":1})"},
      {"circles_update_me", {{"circleId", "c"}, {"courseId", ""}, {"displayName", "\u00a0\t Ann Lee\u2003\n"}}, "PATCH",
       "/circles/c/me", R"({"courseId":"","displayName":"Ann Lee"})", Reply::empty(200), "ok null"},
      {"circles_update_me", {{"circleId", "c"}, {"courseId", nullptr}, {"displayName", " \t "}}, "PATCH",
       "/circles/c/me", R"({"displayName":""})", Reply::empty(200), "ok null"},
      // ---- follow-ups, goals and practice
      {"circles_followups", {{"dueOnly", true}}, "GET", "/circles/followups?due=true", "", Reply::json(200, {1}),
       "ok [1]"},
      {"circles_followups", {{"dueOnly", false}}, "GET", "/circles/followups?due=false", "", Reply::empty(200),
       "ok null"},
      {"circles_followup_answer", {{"followupId", "f/1"}, {"clientId", " k "}}, "POST",
       "/circles/followups/f%2F1/answer", R"({"clientId":" k "})", Reply::json(200, {{"ok", true}}),
       R"(ok {"ok":true})"},
      {"circles_followup_answer", {{"followupId", "f"}, {"clientId", "k"}, {"choiceIndex", 0}, {"typedAnswer", ""}},
       "POST", "/circles/followups/f/answer", R"({"choiceIndex":0,"clientId":"k","typedAnswer":""})",
       Reply::empty(200), "ok null"},
      {"circles_followup_answer",
       {{"followupId", "f"}, {"clientId", "k"}, {"choiceIndex", nullptr}, {"typedAnswer", " a "}}, "POST",
       "/circles/followups/f/answer", R"({"clientId":"k","typedAnswer":" a "})", Reply::empty(200), "ok null"},
      {"circles_goals", {{"circleId", "a?b"}}, "GET", "/circles/a%3Fb/goals?weeks=8", "", Reply::json(200, {1}),
       "ok [1]"},
      {"circles_goals", {{"circleId", "c"}, {"weeks", nullptr}}, "GET", "/circles/c/goals?weeks=8", "",
       Reply::empty(200), "ok null"},
      {"circles_goals", {{"circleId", "c"}, {"weeks", 0}}, "GET", "/circles/c/goals?weeks=1", "", Reply::empty(200),
       "ok null"},
      {"circles_goals", {{"circleId", "c"}, {"weeks", INT64_MIN}}, "GET", "/circles/c/goals?weeks=1", "",
       Reply::empty(200), "ok null"},
      {"circles_goals", {{"circleId", "c"}, {"weeks", 1}}, "GET", "/circles/c/goals?weeks=1", "", Reply::empty(200),
       "ok null"},
      {"circles_goals", {{"circleId", "c"}, {"weeks", 52}}, "GET", "/circles/c/goals?weeks=52", "", Reply::empty(200),
       "ok null"},
      {"circles_goals", {{"circleId", "c"}, {"weeks", 53}}, "GET", "/circles/c/goals?weeks=52", "", Reply::empty(200),
       "ok null"},
      {"circles_goals", {{"circleId", "c"}, {"weeks", INT64_MAX}}, "GET", "/circles/c/goals?weeks=52", "",
       Reply::empty(200), "ok null"},
      {"circles_practice_start", {{"courseId", ""}}, "POST", "/circles/practice", R"({"courseId":""})",
       Reply::json(200, {{"id", "p"}}), R"(ok {"id":"p"})"},
      {"circles_practice_start", {{"courseId", "c"}, {"moduleIds", nullptr}}, "POST", "/circles/practice",
       R"({"courseId":"c"})", Reply::empty(200), "ok null"},
      {"circles_practice_start", {{"courseId", "c"}, {"moduleIds", json::array()}}, "POST", "/circles/practice",
       R"({"courseId":"c"})", Reply::empty(200), "ok null"},
      {"circles_practice_start", {{"courseId", "c"}, {"moduleIds", {"m2", "m1", "m2"}}}, "POST", "/circles/practice",
       R"({"courseId":"c","moduleIds":["m2","m1","m2"]})", Reply::empty(200), "ok null"},
      {"circles_practice_list", {{"courseId", "ignored"}}, "GET", "/circles/practice", "", Reply::json(200, {1, 2}),
       "ok [1,2]"},
      // ---- sessions
      {"circles_session_start", {{"circleId", "c/1"}, {"kind", "manual"}}, "POST", "/circles/c%2F1/sessions",
       R"({"kind":"manual"})", Reply::json(200, {{"id", "s"}}), R"(ok {"id":"s"})"},
      {"circles_session_start", {{"circleId", "c"}, {"kind", "exam_review"}}, "POST", "/circles/c/sessions",
       R"({"kind":"exam_review"})", Reply::empty(200), "ok null"},
      {"circles_sessions", {{"circleId", "c"}}, "GET", "/circles/c/sessions", "", Reply::json(200, json::array()),
       "ok []"},
      {"circles_session_get", {{"circleId", "a?b"}, {"sessionId", "s/2"}}, "GET", "/circles/a%3Fb/sessions/s%2F2", "",
       Reply::json(200, {{"id", "s"}}), R"(ok {"id":"s"})"},
      {"circles_lock", {{"circleId", "c 1"}, {"sessionId", "s/2"}}, "POST", "/circles/c%201/sessions/s%2F2/lock", "",
       Reply::json(200, {{"locked", true}}), R"(ok {"locked":true})"},
      {"circles_lock", {{"circleId", "c"}, {"sessionId", "s"}}, "POST", "/circles/c/sessions/s/lock", "",
       Reply::empty(200), "ok null"},
      {"circles_nudge", {{"circleId", "c"}, {"sessionId", "s"}}, "POST", "/circles/c/sessions/s/nudge", "",
       Reply::json(200, {{"sent", 3}}), "ok null"},
      {"circles_nudge", {{"circleId", "c"}, {"sessionId", "s"}}, "POST", "/circles/c/sessions/s/nudge", "",
       Reply::empty(200), "ok null"},
      {"circles_map", {{"circleId", "c"}, {"sessionId", "s"}}, "GET", "/circles/c/sessions/s/map", "",
       Reply::json(200, {{"nodes", json::array()}}), R"(ok {"nodes":[]})"},
      {"circles_summary", {{"circleId", "c"}, {"sessionId", "s"}}, "GET", "/circles/c/sessions/s/summary", "",
       Reply::json(200, {{"n", 1}}), R"(ok {"n":1})"},
      // ---- answers and item steps
      {"circles_answer", answer(), "POST", "/circles/c/sessions/s/answers",
       R"({"answeredAt":"not a date","clientId":"k","phase":"pre","questionId":"q"})", Reply::json(200, {{"ok", 1}}),
       R"(ok {"ok":1})"},
      {"circles_answer",
       answer({{"phase", "transfer"}, {"choiceIndex", 0}, {"typedAnswer", " a "}, {"confidence", -2},
               {"latencyMs", 1500}}),
       "POST", "/circles/c/sessions/s/answers",
       R"({"answeredAt":"not a date","choiceIndex":0,"clientId":"k","confidence":-2,"latencyMs":1500,"phase":"transfer","questionId":"q","typedAnswer":" a "})",
       Reply::empty(200), "ok null"},
      {"circles_answer", answer({{"phase", "revote"}, {"choiceIndex", nullptr}, {"typedAnswer", ""}}), "POST",
       "/circles/c/sessions/s/answers",
       R"({"answeredAt":"not a date","clientId":"k","phase":"revote","questionId":"q","typedAnswer":""})",
       Reply::empty(200), "ok null"},
      {"circles_item", session({{"questionId", "q/1 x"}}), "GET", "/circles/c/sessions/s/items/q%2F1%20x", "",
       Reply::json(200, {{"q", 1}}), R"(ok {"q":1})"},
      {"circles_item_step", session({{"action", "whycheck"}, {"clientId", "k"}, {"body", "  why \n"}}), "POST",
       "/circles/c/sessions/s/items/q/whycheck", R"({"body":"why","clientId":"k"})", Reply::json(200, {{"ok", 1}}),
       R"(ok {"ok":1})"},
      {"circles_item_step", session({{"action", "rationale"}, {"body", "b"}, {"reply", "r"}}), "POST",
       "/circles/c/sessions/s/items/q/rationale", R"({"body":"b","clientId":""})", Reply::empty(200), "ok null"},
      {"circles_item_step", session({{"action", "prompt-reply"}}), "POST", "/circles/c/sessions/s/items/q/prompt-reply",
       R"({"reply":""})", Reply::empty(200), "ok null"},
      {"circles_item_step", session({{"action", "prompt-reply"}, {"clientId", "k"}, {"reply", " r \u2028"}}), "POST",
       "/circles/c/sessions/s/items/q/prompt-reply", R"({"reply":"r"})", Reply::empty(200), "ok null"},
      {"circles_item_step", session({{"action", "hint-seen"}, {"clientId", "k"}, {"body", "b"}, {"reply", "r"}}),
       "POST", "/circles/c/sessions/s/items/q/hint-seen", "{}", Reply::empty(200), "ok null"},
      {"circles_item_step", session({{"action", "rationales-read"}}), "POST",
       "/circles/c/sessions/s/items/q/rationales-read", "{}", Reply::empty(200), "ok null"},
      {"circles_item_step", session({{"circleId", "c?"}, {"sessionId", "s/"}, {"action", "seen-explanation"}}),
       "POST", "/circles/c%3F/sessions/s%2F/items/q/seen-explanation", "{}", Reply::empty(200), "ok null"},
      // ---- reports and hiding
      {"circles_report", {{"circleId", "c 1"}, {"targetKind", "member"}, {"targetId", "t/1"}, {"reason", " spam  "}},
       "POST", "/circles/c%201/reports", R"({"reason":"spam","targetId":"t/1","targetKind":"member"})",
       Reply::json(200, {{"id", "r"}}), "ok null"},
      {"circles_report", {{"circleId", "c"}, {"targetKind", "rationale"}, {"targetId", ""}, {"reason", " \t"}},
       "POST", "/circles/c/reports", R"({"reason":"","targetId":"","targetKind":"rationale"})", Reply::empty(200),
       "ok null"},
      {"circles_hide", {{"circleId", "c"}, {"targetKind", "message"}, {"targetId", " t "}}, "POST", "/circles/c/hide",
       R"({"targetId":" t ","targetKind":"message"})", Reply::json(200, {{"hidden", true}}), "ok null"},
      {"circles_hide", {{"circleId", "c"}, {"targetKind", "rationale"}, {"targetId", "t"}}, "POST", "/circles/c/hide",
       R"({"targetId":"t","targetKind":"rationale"})", Reply::empty(200), "ok null"},
      // ---- messages and chat
      {"circles_messages", {{"circleId", "c 1"}}, "GET", "/circles/c%201/messages?limit=50", "",
       Reply::json(200, {{"messages", json::array()}}), R"(ok {"messages":[]})"},
      {"circles_messages", {{"circleId", "c"}, {"before", nullptr}, {"limit", nullptr}}, "GET",
       "/circles/c/messages?limit=50", "", Reply::empty(200), "ok null"},
      {"circles_messages", {{"circleId", "c"}, {"before", ""}, {"limit", 0}}, "GET", "/circles/c/messages?limit=1", "",
       Reply::empty(200), "ok null"},
      {"circles_messages", {{"circleId", "c"}, {"limit", -5}}, "GET", "/circles/c/messages?limit=1", "",
       Reply::empty(200), "ok null"},
      {"circles_messages", {{"circleId", "c"}, {"limit", 1}}, "GET", "/circles/c/messages?limit=1", "",
       Reply::empty(200), "ok null"},
      {"circles_messages", {{"circleId", "c"}, {"limit", 200}}, "GET", "/circles/c/messages?limit=200", "",
       Reply::empty(200), "ok null"},
      {"circles_messages", {{"circleId", "c"}, {"limit", 100000}}, "GET", "/circles/c/messages?limit=200", "",
       Reply::empty(200), "ok null"},
      {"circles_messages", {{"circleId", "c"}, {"before", "2024-05-01T10:00:00Z"}, {"limit", 201}}, "GET",
       "/circles/c/messages?limit=200&before=2024-05-01T10%3A00%3A00Z", "", Reply::empty(200), "ok null"},
      {"circles_messages", {{"circleId", "c"}, {"before", " &x"}}, "GET", "/circles/c/messages?limit=50&before=%20%26x",
       "", Reply::empty(200), "ok null"},
      {"circles_message_send", {{"circleId", "c"}, {"clientId", " k "}, {"body", "  hi there\n"}}, "POST",
       "/circles/c/messages", R"({"body":"hi there","clientId":" k "})", Reply::json(200, {{"id", 1}}),
       R"(ok {"id":1})"},
      {"circles_message_send", {{"circleId", "c"}, {"clientId", "k"}, {"body", "   "}}, "POST", "/circles/c/messages",
       R"({"body":"","clientId":"k"})", Reply::empty(200), "ok null"},
      {"circles_chat_stream", {{"streamId", "s"}, {"circleId", "c/1"}, {"clientId", " x "}, {"body", " hi "}}, "POST",
       "/circles/c%2F1/chat/stream", R"({"body":"hi","clientId":" x "})",
       Reply::text(200, kDoneStream, "text/event-stream"), "ok null"},
      {"circles_chat_stream", {{"streamId", ""}, {"circleId", "c"}, {"clientId", ""}, {"body", " \t"}}, "POST",
       "/circles/c/chat/stream", R"({"body":"","clientId":""})",
       Reply::text(200, kDoneStream, "text/event-stream"), "ok null"},
  };
  // The table is built on the first call and shared from then on, so callers get a const reference
  // and must copy a row to keep a changed one. Some rules its rows pin down: weeks is 8 when
  // absent and clamped to 1..52, so 53 becomes 52 and INT64_MIN becomes 1; limit is 50 when absent
  // and clamped to 1..200, so -5 becomes 1 and 201 becomes 200. Ids are escaped as one path
  // segment, so "a/b c" becomes a%2Fb%20c and its slash can't split the path.
  return cases;
}

// Empty, blank and null arguments are not interchangeable, and the rows differ by command. An
// empty courseId is left out by circles_join but sent by circles_update_me and
// circles_practice_start. For circles_library_save an empty moduleId is left out while a single
// space is sent. For circles_create an empty timezone becomes UTC but a space stays. Trimming
// covers Unicode spaces such as U+3000 and applies to names, message bodies and reasons, not to
// ids or client ids; a name inside the patch of circles_update also keeps its spaces.
TEST_F(CirclesTest, EveryCommandSendsItsRequestAndAnswersItsReply) {
  // Gives the Authorization value expected for a command, with nullopt meaning the header must be
  // absent. A new command that goes without the token has to be added to this condition.
  test::expect_sent_cases(svc, circles_commands(), sent_cases(), [](std::string_view command) {
    // The invite preview goes without the user's token even when one is stored.
    return command == "circles_invite_preview" ? std::nullopt : std::optional<std::string>("Bearer tok-1");
  });
}

// The first case of every command that answers its reply itself (all but the chat stream).
std::vector<Sent> one_case_per_replying_command() {
  // Holds copies of whole rows, though the refusal test uses only their command, arguments, method
  // and target: it sets its own replies and expects its own errors.
  std::vector<Sent> out;
  // insert() reports true in `second` only when the name was not there yet, so the first row of a
  // command is taken and its later rows are skipped. With the two circles_delete rows, for
  // example, only the one with the {"deleted": true} reply is kept.
  std::set<std::string> seen;
  // The chat stream is left out because it answers null even when the service refuses it, and
  // reports the failure as an event, so the error texts expected by the refusal test would not
  // match.
  for (const auto& c : sent_cases())
    if (c.command != "circles_chat_stream" && seen.insert(c.command).second) out.push_back(c);
  return out;
}

// Runs each replying command through three failures: a structured refusal, a success status with a
// body that is not JSON, and no network. Commands such as circles_delete and circles_nudge answer
// null whatever JSON comes back, so this is where it shows that they still parse the reply before
// dropping it.
TEST_F(CirclesTest, RefusalsAreStructuredAndUnreadableBodiesFailEvenWhereTheReplyIsDropped) {
  // Has no "details" and no status inside, so the expected text also shows that the command adds a
  // null "details" and takes the status from the HTTP reply.
  const json not_found = {{"error", {{"code", "not_found"}, {"message", "gone"}}}};
  for (const auto& c : one_case_per_replying_command()) {
    // Some targets carry a query, such as /circles/a%3Fb/goals?weeks=8, whereas replies are
    // registered by path, hence path_of(). The method matters too: circles_get and circles_delete
    // share the path pattern /circles/{id}.
    svc.on(c.method, path_of(c.target), Reply::json(404, not_found));
    // The members inside the error text are in sorted order as well: code, details, message,
    // status.
    EXPECT_EQ(call(c.command, c.args), R"(err api_error:{"code":"not_found","details":null,"message":"gone","status":404})")
        << c.command;
    // The status is 200, so the failure can only come from reading the body. An entirely empty
    // body, or one of white space only, is no such failure: the table expects null for " \r\n ".
    svc.on(c.method, path_of(c.target), Reply::text(200, "oops"));
    // The position is that of the parser: "oops" already fails at its first character.
    EXPECT_EQ(call(c.command, c.args), "err expected value at line 1 column 1") << c.command;
  }
  // Must come after the loop above, whose calls need the service to answer. The loop below
  // registers no replies because its requests are expected to fail before any reply is read.
  go_offline();
  // The same rows are run again, so a command that turned a lost connection into null, for
  // instance because it drops its reply anyway, would be caught here.
  for (const auto& c : one_case_per_replying_command())
    EXPECT_EQ(call(c.command, c.args), std::string("err ") + test::kNetworkText) << c.command;
}

TEST_F(CirclesTest, ABodyThatBreaksOffIsAFailureNotAnEmptySuccess) {
  // {"left":true} is 13 bytes long.
  svc.on("POST", "/circles/c/leave", Reply::json(200, {{"left", true}}).cut_off_after(3));
  // Three of the 13 bytes arrive, leaving the 10 named in the error. circles_leave is the telling
  // case: its successful answer is null, so if the broken transfer were ignored, the caller would
  // be told it had left the circle.
  EXPECT_EQ(call("circles_leave", {{"circleId", "c"}}), "err transfer closed with 10 bytes remaining to read");
  // The same cut for a command that hands its reply on. The transfer error must win over the JSON
  // error that the three bytes {"l would cause if they were parsed.
  svc.on("GET", "/circles/c", Reply::json(200, {{"left", true}}).cut_off_after(3));
  EXPECT_EQ(call("circles_get", {{"circleId", "c"}}), "err transfer closed with 10 bytes remaining to read");
}

// The fixture is signed in, so a token is there to be sent. That makes the missing header below a
// property of this command and not of the test's state.
TEST_F(CirclesTest, InvitePreviewSendsNoTokenAndIsNotRefreshedOn401) {
  // A 401 is the status that could set off a token refresh and a second try. The preview is sent
  // without a token, so a refresh could not change the outcome, and the refusal is expected to go
  // straight back to the caller.
  svc.on("GET", "/circles/invites/X", Reply::json(401, {{"error", {{"code", "unauthorized"}, {"message", "no"}}}}));
  EXPECT_EQ(call("circles_invite_preview", {{"code", "X"}}),
            R"(err api_error:{"code":"unauthorized","details":null,"message":"no","status":401})");
  auto sent = svc.requests();
  // Exactly one request rules out both a refresh and a repeated preview. As an assertion that ends
  // the test, it also guards the index below.
  ASSERT_EQ(sent.size(), 1u);
  // nullopt means the header is absent altogether; a header with an empty value would not pass.
  EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
  // The refusal is told only through the command's answer; the host hears nothing of it.
  EXPECT_TRUE(events().empty());
}

// Word arguments are neither trimmed nor folded to lower case, unlike the free text that is
// trimmed before sending. The error repeats the word exactly as given, so " document" leaves two
// spaces after the colon and "manual " leaves one at the end.
TEST_F(CirclesTest, WordsAreCheckedByteForByteAndNothingIsSent) {
  // The sets don't share one spelling: the session kind is exam_review with an underscore, the
  // item step hint-seen with a hyphen, and the other form is refused in both. They also differ in
  // size: "member" may be reported but not hidden. The empty-body check runs on the trimmed text,
  // so a body of a space, a tab and U+3000 fails like a null or absent one. It holds for whycheck
  // and rationale only; the table has hint-seen and rationales-read succeeding with no body.
  expect_refused_unsent({
      {"circles_library_add", {{"circleId", "c"}, {"clientId", "k"}, {"kind", "Document"}, {"refId", "r"}},
       "unknown library kind: Document"},
      {"circles_library_add", {{"circleId", "c"}, {"clientId", "k"}, {"kind", " document"}, {"refId", "r"}},
       "unknown library kind:  document"},
      {"circles_library_add", {{"circleId", "c"}, {"clientId", "k"}, {"kind", ""}, {"refId", "r"}},
       "unknown library kind: "},
      {"circles_session_start", {{"circleId", "c"}, {"kind", "Manual"}}, "unknown session kind: Manual"},
      {"circles_session_start", {{"circleId", "c"}, {"kind", "MANUAL"}}, "unknown session kind: MANUAL"},
      {"circles_session_start", {{"circleId", "c"}, {"kind", "manual "}}, "unknown session kind: manual "},
      {"circles_session_start", {{"circleId", "c"}, {"kind", "exam-review"}}, "unknown session kind: exam-review"},
      {"circles_session_start", {{"circleId", "c"}, {"kind", ""}}, "unknown session kind: "},
      {"circles_answer", answer({{"phase", "Pre"}}), "unknown answer phase: Pre"},
      {"circles_answer", answer({{"phase", " pre"}}), "unknown answer phase:  pre"},
      {"circles_item_step", session({{"action", "Whycheck"}, {"body", "b"}}), "unknown item step: Whycheck"},
      {"circles_item_step", session({{"action", "hint_seen"}}), "unknown item step: hint_seen"},
      {"circles_report", {{"circleId", "c"}, {"targetKind", "Member"}, {"targetId", "t"}, {"reason", "r"}},
       "unknown report target: Member"},
      {"circles_report", {{"circleId", "c"}, {"targetKind", "message "}, {"targetId", "t"}, {"reason", "r"}},
       "unknown report target: message "},
      {"circles_hide", {{"circleId", "c"}, {"targetKind", "member"}, {"targetId", "t"}}, "unknown hide target: member"},
      {"circles_hide", {{"circleId", "c"}, {"targetKind", "Rationale"}, {"targetId", "t"}},
       "unknown hide target: Rationale"},
      // A why-check or rationale needs something to say.
      {"circles_item_step", session({{"action", "whycheck"}, {"body", " \t\u3000"}}), "empty body"},
      {"circles_item_step", session({{"action", "whycheck"}, {"body", nullptr}, {"reply", "r"}}), "empty body"},
      {"circles_item_step", session({{"action", "rationale"}, {"clientId", "k"}}), "empty body"},
  });
}

// Builds the error text for an absent required argument. The command and the key each appear twice
// because the inner message names them again: for circles_get without circleId the second half is
// "command circles_get missing required key circleId".
std::string missing(std::string_view command, std::string_view key) {
  // The views are turned into std::string first because string and string_view can't be joined
  // with + here.
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: command " +
         std::string(command) + " missing required key " + std::string(key);
}

// Builds the error text for an argument that is present but can't be read. It shares the first
// half with missing(); `reason` is the part that names the value found and the type expected. An
// explicit null for a required string belongs here, not under missing().
std::string ill_typed(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// Only the first bad argument is reported, so several rows hold two faults to fix the order of
// reading. circles_create with a targetSize of 2.5 also lacks timezone, yet the error is about
// targetSize, which is therefore read first. circles_messages with before 1 and limit "x" reports
// before. Reordering the reads in a command changes these texts, even if the same arguments are
// accepted.
TEST_F(CirclesTest, ArgumentsAreReadInOrderAndRefusedBeforeAnythingIsSent) {
  // Word sets are checked only after all arguments are read: circles_item_step with the action
  // "nope" and a reply of 1 fails on the reply's type. The integer 9223372036854775808 is one more
  // than the largest i64, so it is called an invalid value, whereas 2.5 and "5" are invalid types.
  // Nothing is clamped or converted before this check: a limit of 100000 is accepted and cut to
  // 200, but "20" is refused.
  expect_refused_unsent({
      {"circles_get", json::object(), missing("circles_get", "circleId")},
      {"circles_get", {{"circleId", 5}}, ill_typed("circles_get", "circleId", "invalid type: integer `5`, expected a string")},
      {"circles_get", {{"circleId", nullptr}}, ill_typed("circles_get", "circleId", "invalid type: null, expected a string")},
      {"circles_create", {{"clientId", "c"}, {"name", "n"}, {"courseLabel", "l"}}, missing("circles_create", "timezone")},
      {"circles_create", {{"clientId", "c"}, {"name", "n"}, {"courseLabel", "l"}, {"targetSize", 2.5}},
       ill_typed("circles_create", "targetSize", "invalid type: floating point `2.5`, expected i64")},
      {"circles_create", {{"clientId", "c"}, {"name", "n"}, {"courseLabel", "l"}, {"targetSize", "5"}},
       ill_typed("circles_create", "targetSize", "invalid type: string \"5\", expected i64")},
      {"circles_create",
       {{"clientId", "c"}, {"name", "n"}, {"courseLabel", "l"}, {"targetSize", 9223372036854775808ull}},
       ill_typed("circles_create", "targetSize", "invalid value: integer `9223372036854775808`, expected i64")},
      {"circles_update", {{"circleId", "c"}}, missing("circles_update", "patch")},
      {"circles_create_invite", {{"circleId", "c"}, {"maxUses", true}},
       ill_typed("circles_create_invite", "maxUses", "invalid type: boolean `true`, expected i64")},
      {"circles_followups", json::object(), missing("circles_followups", "dueOnly")},
      {"circles_followups", {{"dueOnly", nullptr}},
       ill_typed("circles_followups", "dueOnly", "invalid type: null, expected a boolean")},
      {"circles_goals", {{"circleId", "c"}, {"weeks", 2.5}},
       ill_typed("circles_goals", "weeks", "invalid type: floating point `2.5`, expected i64")},
      {"circles_practice_start", {{"courseId", "c"}, {"moduleIds", {"m", 1}}},
       ill_typed("circles_practice_start", "moduleIds", "invalid type: integer `1`, expected a string")},
      {"circles_practice_start", {{"courseId", "c"}, {"moduleIds", "m"}},
       ill_typed("circles_practice_start", "moduleIds", "invalid type: string \"m\", expected a sequence")},
      // An argument error wins over a word outside its set.
      {"circles_session_start", {{"kind", "Manual"}}, missing("circles_session_start", "circleId")},
      {"circles_session_start", {{"circleId", "c"}}, missing("circles_session_start", "kind")},
      {"circles_library_add", {{"circleId", "c"}, {"clientId", "k"}, {"kind", "bad"}},
       missing("circles_library_add", "refId")},
      {"circles_answer", {{"circleId", "c"}, {"sessionId", "s"}, {"clientId", "k"}, {"questionId", "q"}, {"phase", "x"}},
       missing("circles_answer", "answeredAt")},
      {"circles_answer", answer({{"confidence", 0.5}}),
       ill_typed("circles_answer", "confidence", "invalid type: floating point `0.5`, expected i64")},
      {"circles_answer", {{"circleId", "c"}, {"sessionId", "s"}, {"clientId", "k"}, {"questionId", "q"}, {"phase", "pre"},
                          {"choiceIndex", "1"}},
       ill_typed("circles_answer", "choiceIndex", "invalid type: string \"1\", expected i64")},
      {"circles_item_step", session({{"action", "nope"}, {"reply", 1}}),
       ill_typed("circles_item_step", "reply", "invalid type: integer `1`, expected a string")},
      {"circles_session_get", json::object(), missing("circles_session_get", "circleId")},
      {"circles_remove_member", {{"circleId", "c"}, {"memberId", nullptr}},
       ill_typed("circles_remove_member", "memberId", "invalid type: null, expected a string")},
      {"circles_report", {{"circleId", "c"}, {"targetKind", "x"}, {"targetId", "t"}}, missing("circles_report", "reason")},
      {"circles_messages", {{"circleId", "c"}, {"before", 1}, {"limit", "x"}},
       ill_typed("circles_messages", "before", "invalid type: integer `1`, expected a string")},
      {"circles_messages", {{"circleId", "c"}, {"limit", "20"}},
       ill_typed("circles_messages", "limit", "invalid type: string \"20\", expected i64")},
      {"circles_messages", {{"circleId", "c"}, {"limit", 2.5}},
       ill_typed("circles_messages", "limit", "invalid type: floating point `2.5`, expected i64")},
      {"circles_message_send", {{"circleId", "c"}, {"clientId", "k"}, {"body", nullptr}},
       ill_typed("circles_message_send", "body", "invalid type: null, expected a string")},
      {"circles_chat_stream", {{"circleId", "c"}, {"clientId", "k"}, {"body", "b"}},
       missing("circles_chat_stream", "streamId")},
      {"circles_chat_stream", {{"streamId", "s"}, {"circleId", "c"}, {"clientId", "k"}, {"body", 1}},
       ill_typed("circles_chat_stream", "body", "invalid type: integer `1`, expected a string")},
  });
}

}  // namespace
}  // namespace tw::api::circles::testing
