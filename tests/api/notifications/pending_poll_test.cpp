// The pending poll against the fake service with a real scope database, and the commands around the
// permission and the poll on demand.
#include "api/notifications/pending_poll.hpp"
#include "db/kv.hpp"
#include "notifications_fixture.hpp"

namespace tw::api::notifications::testing {
namespace {

// The body is the title with a `b` in front: `message(1, "a")` has the body `ba`. There is no
// `data`, so these messages lead to no route.
json message(std::int64_t id, std::string title) { return {{"id", id}, {"title", title}, {"body", "b" + title}}; }

json pending(std::vector<json> messages, std::int64_t cursor) { return {{"messages", messages}, {"cursor", cursor}}; }

class PollTest : public PresentingTest {
 protected:
  // Tells a failed read from an absent cursor: the failure is recorded as a test failure, while an
  // absent one is simply `nullopt`.
  std::optional<std::string> stored_cursor() {
    auto v = db::kv_get(kCursorKey);
    EXPECT_TRUE(v);
    return v ? *v : std::nullopt;
  }
  // Folds the count or the error into one text, so that a single comparison covers both.
  std::string poll() {
    auto r = poll_pending_notifications();
    return r ? "ok " + std::to_string(*r) : "err " + r.error();
  }
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : svc.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
};

TEST_F(PollTest, SignedOutAnswersZeroWithoutReadingOrSending) {
  // Without tokens the poll must stop before it touches the store or the network; both would
  // betray themselves here, one by an error and the other by a recorded request.
  net::clear_tokens();
  db::reset_db_for_test();  // a read of the store would fail now
  EXPECT_EQ(poll(), "ok 0");
  EXPECT_TRUE(svc.requests().empty());
}

// No cursor is stored at the start, which is what makes the first poll a first one: it asks with
// `since=0`, remembers the ids and the cursor, and shows nothing, so old messages do not flood a
// new user.
TEST_F(PollTest, AFirstPollOnlyMarksSeenThenOrdinaryPollsPresentAndCount) {
  svc.on("GET", "/notifications/pending",
         {Reply::json(200, pending({message(1, "a"), message(2, "b"), message(3, "c")}, 1042)),
          Reply::json(200, pending({message(3, "c"), message(4, "d"), message(5, "e")}, 1050))});
  EXPECT_EQ(poll(), "ok 0");
  EXPECT_EQ(stored_cursor(), "1042");
  EXPECT_TRUE(log().empty());

  // Push messages and polls share one memory of seen ids. Of 3, 4 and 5 in the second answer, 3
  // was marked by the first poll and 5 is marked here, so only 4 is shown. The poll still answers
  // 3, the number of messages received.
  present_push_message({5, "e", "be", std::nullopt});  // already shown through the socket
  EXPECT_EQ(poll(), "ok 3");
  EXPECT_EQ(stored_cursor(), "1050");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /notifications/pending?since=0",
                                                 "GET /notifications/pending?since=1042"}));
  EXPECT_EQ(host.notifications(), (std::vector<ShownNotification>{{"e", "be"}, {"d", "bd"}}));
  auto events = host.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].payload["id"], 4);
}

// Text that is not a signed 64-bit decimal counts as 0: quotes, spaces, fractions, a double sign
// and 9223372036854775808, one past the maximum. A leading plus is accepted, and `+7` is sent as
// `7`. Even unreadable text counts as a stored cursor, so the poll is not treated as a first one.
TEST_F(PollTest, TheStoredCursorIsReadAsPlainDecimalText) {
  struct Case {
    std::string stored, since;
  } cases[] = {{"abc", "0"},  {"-7", "-7"}, {"+7", "7"},  {"\"5\"", "0"}, {" 5", "0"},
               {"1.5", "0"},  {"", "0"},     {"+-5", "0"}, {"9223372036854775808", "0"},
               {"-9223372036854775808", "-9223372036854775808"}};
  std::int64_t id = 0;
  for (const auto& c : cases) {
    svc.clear_requests();
    ASSERT_TRUE(db::kv_set(kCursorKey, c.stored));
    // A fresh id each round, or the seen-id memory would swallow the message.
    svc.on("GET", "/notifications/pending", Reply::json(200, pending({message(++id, "m")}, 0)));
    // Present, not first: the message is presented.
    EXPECT_EQ(poll(), "ok 1") << c.stored;
    EXPECT_EQ(targets(), std::vector<std::string>{"GET /notifications/pending?since=" + c.since}) << c.stored;
  }
  // Events are counted rather than notifications, because the pace may hold notifications back but
  // not events.
  EXPECT_EQ(host.events().size(), std::size(cases));
}

TEST_F(PollTest, AnUnchangedCursorIsNotWrittenAgain) {
  // This text reads as 12, the cursor that comes back. Had the poll written it again, the stored
  // text would have become `12`.
  ASSERT_TRUE(db::kv_set(kCursorKey, "+0012"));
  svc.on("GET", "/notifications/pending", Reply::json(200, pending({}, 12)));
  EXPECT_EQ(poll(), "ok 0");
  EXPECT_EQ(stored_cursor(), "+0012");
}

TEST_F(PollTest, AFailedPollPresentsNothingAndKeepsTheCursor) {
  // The first message is sound, yet one bad message fails the whole answer, so nothing may be
  // presented before everything has been read. Column 77 is the closing brace of the second
  // message, where the missing field is noticed.
  json no_title = pending({message(1, "a"), {{"id", 2}, {"body", "x"}}}, 99);
  struct Case {
    Reply reply;
    std::string outcome;
  } cases[] = {
      {Reply::text(200, no_title.dump()), "err missing field `title` at line 1 column 77"},
      {Reply::empty(200), "err invalid type: null, expected struct PendingResult at line 1 column 4"},
      {Reply::text(200, R"({"messages":[],"cursor":1,"cursor":2})"), "err duplicate field `cursor` at line 1 column 34"},
      {Reply::json(500, {{"error", {{"code", "boom"}, {"message", "broken"}}}}), "err [boom] broken (500)"},
  };
  for (const auto& c : cases) {
    // Stored anew for each case, so a change made by one failure cannot hide in the next.
    ASSERT_TRUE(db::kv_set(kCursorKey, "5"));
    svc.on("GET", "/notifications/pending", c.reply);
    EXPECT_EQ(poll(), c.outcome);
    EXPECT_EQ(stored_cursor(), "5");
  }
  go_offline();
  EXPECT_EQ(poll(), std::string("err ") + test::kNetworkText);
  EXPECT_TRUE(log().empty());
}

TEST_F(PollTest, AUserSwitchDuringTheRequestDropsTheAnswer) {
  // A cursor must exist beforehand: a first poll answers 0 and shows nothing anyway, and the test
  // would pass without the answer being dropped.
  ASSERT_TRUE(db::kv_set(kCursorKey, "5"));
  svc.on("GET", "/notifications/pending", [](const test::Recorded&) {
    // Runs while the poll waits for its reply, so the scope that asked is no longer the open one
    // when the answer arrives. Neither the message nor cursor 6 may reach user B.
    EXPECT_TRUE(db::open_scope_db("user-b"));
    return Reply::json(200, pending({message(1, "for a")}, 6));
  });
  EXPECT_EQ(poll(), "ok 0");
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(stored_cursor(), std::nullopt);  // B's store stays untouched
}

TEST_F(PollTest, TheLoopPollsAtOnceThenAfterEachPause) {
  ASSERT_TRUE(db::kv_set(kCursorKey, "0"));
  svc.on("GET", "/notifications/pending", Reply::json(500, json::object()));
  std::vector<std::chrono::seconds> pauses;
  // The callback stands in for the wait and decides whether to go on. Returning false at the third
  // pause ends the loop after three polls. Each poll fails with a 500, which neither stops the
  // loop nor changes the 600 s pause.
  notification_poll_loop([&](std::chrono::seconds pause) {
    pauses.push_back(pause);
    return pauses.size() < 3;
  });
  EXPECT_EQ(svc.requests().size(), 3u);
  EXPECT_EQ(pauses, std::vector<std::chrono::seconds>(3, std::chrono::seconds(600)));
}

// ---- commands --------------------------------------------------------------------------------

TEST_F(PollTest, PermissionAnswersTheHostsState) {
  std::pair<NotificationPermission, std::string> cases[] = {{NotificationPermission::Granted, R"(ok "granted")"},
                                                             {NotificationPermission::Denied, R"(ok "denied")"},
                                                             {NotificationPermission::Prompt, R"(ok "prompt")"}};
  for (const auto& [state, outcome] : cases) {
    host.set_notification_permission(state);
    EXPECT_EQ(call("notifications_permission"), outcome);
  }
  // Asking for the state alone never starts a poll, not even when it is granted.
  EXPECT_TRUE(svc.requests().empty());
}

TEST_F(PollTest, ARequestPollsOnlyOnceGranted) {
  // With a cursor in place the poll after granting is an ordinary one and shows its message.
  ASSERT_TRUE(db::kv_set(kCursorKey, "1"));
  svc.on("GET", "/notifications/pending", Reply::json(200, pending({message(1, "a")}, 2)));
  struct Case {
    // A Result, so that a case can also script a request that fails; its error is answered as it
    // is and no poll follows.
    Result<NotificationPermission> answer;
    std::string outcome;
    std::size_t polls;
  } cases[] = {
      {NotificationPermission::Denied, R"(ok "denied")", 0},
      {NotificationPermission::Prompt, R"(ok "prompt")", 0},
      {fail("the user closed the prompt"), "err the user closed the prompt", 0},
      {NotificationPermission::Granted, R"(ok "granted")", 1},
  };
  for (const auto& c : cases) {
    svc.clear_requests();
    host.script_permission_request(c.answer);
    EXPECT_EQ(call("notifications_request_permission"), c.outcome);
    EXPECT_EQ(svc.requests().size(), c.polls) << c.outcome;
  }
  // The poll ran before the answer.
  EXPECT_EQ(host.notifications(), (std::vector<ShownNotification>{{"a", "ba"}}));
  EXPECT_EQ(stored_cursor(), "2");
  // A failing poll does not change the answer.
  go_offline();
  EXPECT_EQ(call("notifications_request_permission"), R"(ok "granted")");
}

TEST_F(PollTest, PollNowAnswersTheCountOrThePollsError) {
  // The replies are used in turn. The first poll finds no cursor and answers 0 without showing
  // `a`; the second counts `b`; the third passes the service's error on, unlike the permission
  // request, which ignores it.
  svc.on("GET", "/notifications/pending",
         {Reply::json(200, pending({message(1, "a")}, 3)), Reply::json(200, pending({message(2, "b")}, 4)),
          Reply::json(403, {{"error", {{"code", "forbidden"}, {"message", "no"}}}})});
  EXPECT_EQ(call("notifications_poll_now"), "ok 0");
  EXPECT_EQ(call("notifications_poll_now"), "ok 1");
  EXPECT_EQ(call("notifications_poll_now"), "err [forbidden] no (403)");
  EXPECT_EQ(host.notifications(), (std::vector<ShownNotification>{{"b", "bb"}}));
}

}  // namespace
}  // namespace tw::api::notifications::testing
