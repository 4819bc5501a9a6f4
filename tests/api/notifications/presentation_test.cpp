// Presenting push messages: the strict reader, the seen-id memory, dismiss instructions, the route
// table, the order of what reaches the user and the page, and the pace of system notifications.
#include <fmt/format.h>

#include <thread>

#include "api/notifications/notification_route.hpp"
#include "notifications_fixture.hpp"

namespace tw::api::notifications::testing {
namespace {

using namespace std::chrono_literals;

// Puts all four fields on one line. Absent `data` and `data: null` both print as `none`, so the
// reader treats them alike.
std::string read_outcome(std::string_view text) {
  auto m = parse_push_message(text);
  if (!m) return "err " + m.error();
  return "ok " + std::to_string(m->id) + "|" + m->title + "|" + m->body + "|" + (m->data ? m->data->dump() : "none");
}

// Unknown keys are ignored and the order of keys does not matter, but missing, repeated or
// mistyped fields fail. Columns count from 1 and point at where the reader notices: a missing
// `title` at the closing brace (19), a repeated one at the end of the second key (27), an
// oversized integer at its last digit (25). Text after the object is refused too.
TEST(PushMessageReader, ReadsStrictly) {
  struct Case {
    std::string text, outcome;
  } cases[] = {
      {R"({"id":7,"title":"T","body":"B"})", "ok 7|T|B|none"},
      {R"({"id":-9223372036854775808,"title":"","body":"","data":null,"extra":[1]})",
       "ok -9223372036854775808|||none"},
      {R"({"body":"B","data":{"kind":"quiz"},"title":"T","id":1})", R"(ok 1|T|B|{"kind":"quiz"})"},
      {R"({"id":1,"body":"B"})", "err missing field `title` at line 1 column 19"},
      {R"({"id":1,"title":"T","title":"U","body":"B"})", "err duplicate field `title` at line 1 column 27"},
      {R"({"id":1.5,"title":"T","body":"B"})", "err invalid type: floating point `1.5`, expected i64 at line 1 column 9"},
      {R"({"id":9223372036854775808,"title":"T","body":"B"})",
       "err invalid value: integer `9223372036854775808`, expected i64 at line 1 column 25"},
      {R"([1,"T","B"])", "err invalid type: sequence, expected struct PushMessage at line 1 column 0"},
      {R"({"id":1,"title":"T","body":"B"} x)", "err trailing characters at line 1 column 33"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_outcome(c.text), c.outcome) << c.text;
}

TEST(SeenPushIds, RemembersTheLast512InOrderOfFirstSight) {
  // The memory is shared by the whole process and this test has no fixture to clear it, so ids
  // from earlier tests could otherwise make the first check fail.
  forget_seen_push_ids_for_test();
  EXPECT_TRUE(note_message_seen(1));
  EXPECT_FALSE(note_message_seen(1));
  // With id 1 from above this fills the memory to exactly 512 entries, so nothing has dropped out
  // yet.
  for (std::int64_t id = 2; id <= 512; ++id) EXPECT_TRUE(note_message_seen(id));
  // Offered again while remembered: it does not move to the newest place.
  EXPECT_FALSE(note_message_seen(1));
  EXPECT_TRUE(note_message_seen(513));  // pushes 1 out
  // Each call that answers true also stores its id, so the order of these checks matters. After
  // 513 the memory holds 2 to 513; storing 1 drops 2, which leaves 3 as the oldest, still
  // remembered.
  EXPECT_TRUE(note_message_seen(1));    // new again; 2 drops out
  EXPECT_FALSE(note_message_seen(3));
  EXPECT_TRUE(note_message_seen(2));
}

// Rows are grouped by kind. A missing or empty detail usually leads to a broader page: a plan
// without a usable id opens `/plans`, a daily question without its question `/home`. Other kinds
// give no route at all: a flashcard review without a set, an unknown kind, or `Quiz` with a
// capital. A circle's session is used only when `screen` is text, even empty text; a number is
// ignored.
TEST(NotificationRoute, FollowsTheTable) {
  struct Case {
    // Encoding differs between rows and is pinned exactly. Circle, question, plan, course and
    // concept ids are percent-encoded, so `a/b` becomes `a%2Fb`. The plain module pages insert the
    // id as it stands, giving `/modules/a/b/quiz`, as do flashcards without a card, while a card
    // id is encoded.
    const char* data;
    const char* route;  // nullptr: none
  } cases[] = {
      {R"([1])", nullptr},
      {R"({"moduleId":"m"})", nullptr},
      {R"({"kind":1,"moduleId":"m"})", nullptr},
      {R"({"kind":"circle","circleId":"c 1","sessionId":"s1"})", "/circles/c%201"},
      {R"({"kind":"circle","circleId":"c 1","sessionId":"s1","screen":"live"})", "/circles/c%201/s/s1"},
      {R"({"kind":"circle","circleId":"c","sessionId":"s","screen":7})", "/circles/c"},
      {R"({"kind":"circle","circleId":"c","sessionId":"s","screen":""})", "/circles/c/s/s"},
      {R"({"kind":"circle","screen":"followups"})", "/circles/review"},
      {R"({"kind":"circle","moduleId":"m"})", nullptr},
      {R"({"kind":"circle","circleId":""})", nullptr},
      {R"({"kind":"daily_question","questionId":"q7","notificationId":42})", "/daily-question/q7?n=42"},
      {R"({"kind":"winback_d3","questionId":"q7","notificationId":42})", "/daily-question/q7?n=42&kind=winback_d3"},
      {R"({"kind":"winback_d3","questionId":"a/b"})", "/daily-question/a%2Fb?kind=winback_d3"},
      {R"({"kind":"daily_question","questionId":"q","notificationId":"x y"})", "/daily-question/q?n=x%20y"},
      {R"({"kind":"daily_question","questionId":"q","notificationId":""})", "/daily-question/q"},
      {R"({"kind":"daily_question","notificationId":1})", "/home"},
      {R"({"kind":"winback_d7"})", "/home"},
      {R"({"kind":"encouragement"})", "/home"},
      {R"({"kind":"plan_today","date":"2025-01-02"})", "/plans?date=2025-01-02"},
      {R"({"kind":"plan_suggestion","date":""})", "/plans"},
      {R"({"kind":"study_plan_slot","planId":12})", "/plans/12"},
      {R"({"kind":"study_plan_slot","planId":"p/1"})", "/plans/p%2F1"},
      {R"({"kind":"study_plan_slot","planId":""})", "/plans"},
      {R"({"kind":"study_plan_slot","planId":true})", "/plans"},
      {R"({"kind":"weekly_recap"})", "/stats"},
      {R"({"kind":"exam_countdown","stage":"after","courseId":"c1"})", "/grades"},
      {R"({"kind":"exam_countdown","stage":"before","courseId":"c 1"})", "/courses/c%201"},
      {R"({"kind":"exam_countdown"})", "/home"},
      {R"({"kind":"concept_review","moduleId":"a/b","conceptId":"k 1"})", "/modules/a%2Fb/quiz?concept=k%201"},
      {R"({"kind":"concept_review","moduleId":"a/b"})", "/modules/a%2Fb/quiz"},
      {R"({"kind":"concept_review","conceptId":"k"})", "/home"},
      {R"({"kind":"files_pending"})", "/auto-import/found"},
      {R"({"kind":"flashcard_review","moduleId":"m1"})", nullptr},
      {R"({"kind":"flashcard_review","moduleId":"m1","setId":"s1","cardId":"c/1"})",
       "/modules/m1/flashcards?set=s1&card=c%2F1"},
      {R"({"kind":"flashcard_review","moduleId":"m 1","setId":"s/1"})", "/modules/m 1/flashcards?set=s/1"},
      {R"({"kind":"quiz","moduleId":"a/b"})", "/modules/a/b/quiz"},
      {R"({"kind":"assignment","moduleId":"m"})", "/modules/m/assignment"},
      {R"({"kind":"summary","moduleId":"m"})", "/modules/m/general-summary"},
      {R"({"kind":"material","moduleId":"m"})", "/modules/m/resources"},
      {R"({"kind":"files_found","moduleId":"m"})", "/modules/m/resources"},
      {R"({"kind":"Quiz","moduleId":"m"})", nullptr},
      {R"({"kind":"","moduleId":"m"})", nullptr},
      {R"({"kind":"quiz","moduleId":""})", nullptr},
  };
  for (const auto& c : cases) {
    auto route = notification_route(json::parse(c.data));
    // The null pointer is tested first because a `std::string` must not be built from one.
    EXPECT_EQ(route, c.route ? std::optional<std::string>(c.route) : std::nullopt) << c.data;
  }
}

// The payload carries all four keys each time, with null for what is absent. A numeric
// `notificationId` becomes text, 42 turning into `"42"`, and an empty one becomes null, whereas an
// empty `kind` stays an empty string. Data that is not an object, such as `[1]`, counts as having
// none.
TEST_F(PresentingTest, ShowsOnceThenTellsThePageWithRouteKindAndId) {
  struct Case {
    PushMessage message;
    std::string payload;
  } cases[] = {
      {{1, "T1", "B1", std::nullopt}, R"({"id":1,"kind":null,"notificationId":null,"route":null})"},
      {{2, "T2", "B2", json::array({1})}, R"({"id":2,"kind":null,"notificationId":null,"route":null})"},
      {{3, "T3", "B3", json{{"kind", "quiz"}, {"moduleId", "m"}, {"notificationId", 42}}},
       R"({"id":3,"kind":"quiz","notificationId":"42","route":"/modules/m/quiz"})"},
      {{4, "T4", "B4", json{{"kind", ""}, {"notificationId", ""}}},
       R"({"id":4,"kind":"","notificationId":null,"route":null})"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    present_push_message(c.message);
    // Nothing is added to the expected lines for this call: the id was taken by the first
    // delivery, so neither a notification nor an event may follow.
    present_push_message(c.message);  // a second delivery of the same id
    expected.push_back("notification " + c.message.title + "|" + c.message.body);
    expected.push_back("event notification:new " + c.payload);
  }
  EXPECT_EQ(log(), expected);
}

TEST_F(PresentingTest, ADismissInstructionEmitsOncePerIdAndShowsNothing) {
  // A dismiss instruction passes its ids and question on to the page. What it lacks is filled in,
  // as the instruction with id 6 shows: an empty list and a null question. The repeat of id 5 is
  // dropped although its content differs, because only the id is compared.
  present_push_message({5, "T", "B", json{{"kind", "dismiss"}, {"questionId", "q1"}, {"notificationIds", {3}}}});
  present_push_message({5, "T", "B", json{{"kind", "dismiss"}}});
  present_push_message({6, "T", "B", json{{"kind", "dismiss"}}});
  // Its id is taken like any message's.
  present_push_message({6, "T", "B", std::nullopt});
  EXPECT_EQ(log(), (std::vector<std::string>{
                       R"(event notification:dismiss {"notificationIds":[3],"questionId":"q1"})",
                       R"(event notification:dismiss {"notificationIds":[],"questionId":null})",
                   }));
}

TEST_F(PresentingTest, ANotificationThatCannotBeShownStillReachesThePage) {
  host.fail_notifications("no notification server");
  present_push_message({8, "T", "B", std::nullopt});
  // The host works again from here, yet the second delivery shows nothing: the id was taken when
  // the first attempt failed, so a failed notification is not tried again.
  host.fail_notifications(std::nullopt);
  present_push_message({8, "T", "B", std::nullopt});  // counted as presented
  EXPECT_EQ(log(), (std::vector<std::string>{
                       R"(event notification:new {"id":8,"kind":null,"notificationId":null,"route":null})"}));
}

// The times are handed in rather than read from a clock, so whole intervals pass without waiting.
// Later steps build on the state left by earlier ones.
TEST(NotificationPace, ShowsABurstThenOnePerIntervalAndSummarisesTheRest) {
  NotificationPace pace;
  const auto start = PaceClock::time_point{} + 24h;
  const PaceClock::duration interval = kNotificationInterval;
  for (std::size_t i = 0; i < kNotificationBurst; ++i) EXPECT_EQ(pace_notification(pace, start, interval), PaceStep::Show);
  // The first message held back tells the caller to schedule a summary. Those that follow answer
  // plain Hold, so only one summary is scheduled for the lot.
  EXPECT_EQ(pace_notification(pace, start + 1s, interval), PaceStep::HoldAndSummariseLater);
  // The summary is due one interval after the burst at `start`, not one interval after the held
  // message a second later.
  EXPECT_EQ(summary_due(pace, interval), start + interval);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(pace_notification(pace, start + 2s, interval), PaceStep::Hold);
  // The one held at 1 s and the ten at 2 s make 11. Taking them also resets the count, as the
  // later takes of 1 show.
  EXPECT_EQ(take_held(pace, start + interval, interval), 11u);

  // The summary spent what the interval gave: the next waits for a summary of its own.
  EXPECT_EQ(pace_notification(pace, start + interval + 1s, interval), PaceStep::HoldAndSummariseLater);
  EXPECT_EQ(summary_due(pace, interval), start + 2 * interval);
  EXPECT_EQ(take_held(pace, start + 2 * interval, interval), 1u);

  // Each interval gives one more, and a quiet spell no more than the burst.
  EXPECT_EQ(pace_notification(pace, start + 3 * interval, interval), PaceStep::Show);
  EXPECT_EQ(pace_notification(pace, start + 3 * interval, interval), PaceStep::HoldAndSummariseLater);
  EXPECT_EQ(take_held(pace, start + 4 * interval, interval), 1u);
  // 96 quiet intervals have passed since the last summary, but the allowance stops growing at the
  // burst, so one message beyond it is held again.
  const auto later = start + 100 * interval;
  for (std::size_t i = 0; i < kNotificationBurst; ++i) EXPECT_EQ(pace_notification(pace, later, interval), PaceStep::Show);
  EXPECT_EQ(pace_notification(pace, later, interval), PaceStep::HoldAndSummariseLater);
}

TEST_F(PresentingTest, AFloodOfNewMessagesShowsABurstCutToLengthThenOneSummary) {
  // This test runs on the real clock, so the interval is set to 3 s: long enough for the 200 calls
  // below to fall within one interval, short enough to wait for the summary.
  reset_notification_pace_for_test(3s);
  std::string title, body;
  // Both texts are twice the allowed length and made of multi-byte characters, two bytes each in
  // the title and three in the body. A cut that counted bytes would end too early or split a
  // character.
  for (std::size_t i = 0; i < 2 * kShownTitleCharacters; ++i) title += "\xc3\xa9";
  for (std::size_t i = 0; i < 2 * kShownBodyCharacters; ++i) body += "\xe2\x82\xac";
  constexpr int kMessages = 200;
  // The ids all differ, so none is dropped as already seen and only the pace decides what is
  // shown.
  for (int id = 1; id <= kMessages; ++id) present_push_message({id, title, body, std::nullopt});

  // The page hears of every message; the screen shows the burst, each cut after whole characters.
  std::size_t new_events = 0;
  // The comparison adds 1 or 0. The pace limits what is shown on screen, never what the page is
  // told, so all 200 events must be there.
  for (const auto& e : host.events()) new_events += e.name == "notification:new";
  EXPECT_EQ(new_events, static_cast<std::size_t>(kMessages));
  auto shown = host.notifications();
  ASSERT_EQ(shown.size(), kNotificationBurst);
  for (const auto& n : shown) {
    // The limit is in characters and `substr` takes bytes, hence the factor 2 here and 3 for the
    // body.
    EXPECT_EQ(n.title, title.substr(0, 2 * kShownTitleCharacters));
    EXPECT_EQ(n.body, body.substr(0, 3 * kShownBodyCharacters));
  }

  // Once the next is allowed, one summary stands for the rest.
  for (int i = 0; i < 3000 && host.notifications().size() == kNotificationBurst; ++i) std::this_thread::sleep_for(10ms);
  // The wait above ends as soon as another notification appears, or after 3000 pauses of 10 ms,
  // about 30 s. The list is read afresh because the earlier copy holds only the burst.
  shown = host.notifications();
  ASSERT_EQ(shown.size(), kNotificationBurst + 1);
  // The number is what the burst left over out of 200, so a message lost or counted twice while
  // held would change the title.
  EXPECT_EQ(shown.back().title, fmt::format("{} more notifications", kMessages - kNotificationBurst));
  EXPECT_EQ(shown.back().body, "");
}

}  // namespace
}  // namespace tw::api::notifications::testing
