// The push listener against the loopback WebSocket peer: where it connects and with what, its pauses,
// what it does with each kind of message, the end of a connection once its user has gone, and a
// service that sends faster than the page takes.
#include <fmt/format.h>

#include <future>
#include <thread>

#include "api/notifications/push_listener.hpp"
#include "core/event_window.hpp"
#include "net/websocket.hpp"
#include "notifications_fixture.hpp"
#include "support/slow_page.hpp"
#include "support/websocket_peer.hpp"

namespace tw::api::notifications::testing {
namespace {

using namespace std::chrono_literals;
using test::WebSocketPeer;

// Drives a live listener from the test thread and compares what the peer, the pause log and the
// presented log recorded. The fixture's start() hands the listener a clock and a pause recorder
// that share one Timeline with the test, so a test moves time by hand and reads pauses in nominal
// seconds. Tokens, base address and the peer's answer must be in place before start() when the
// first connection depends on them. The listener works on its own loop, so conditions are polled
// here, or waited for on the peer, before results are compared.
template <class Ready>
bool eventually(Ready ready) {
  for (int i = 0; i < 6000; ++i) {  // up to 30 s: TLS under the sanitizers on a busy machine is slow
    if (ready()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look, so a condition met during the final sleep still counts.
  return ready();
}

TEST(PushSocketAddress, FollowsTheBaseUrl) {
  // https and http become wss and ws, and trailing slashes shrink to one. Another scheme, or an
  // upper-case one, passes through as it is.
  std::pair<std::string, std::string> cases[] = {
      {"https://h/api/", "wss://h/api/notifications/ws"},
      {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/notifications/ws"},
      {"https://h///", "wss://h/notifications/ws"},
      {"ftp://h/", "ftp://h/notifications/ws"},
      {"HTTPS://h", "HTTPS://h/notifications/ws"},
  };
  for (const auto& [base, address] : cases) EXPECT_EQ(push_socket_address(base), address) << base;
}

// Runs a listener with a clock the test moves, pauses of a millisecond per second, and every pause
// recorded.
class ListenerTest : public PresentingTest {
 protected:
  void SetUp() override {
    PresentingTest::SetUp();
    set_api_base_url("http://127.0.0.1:" + std::to_string(peer.port()));
  }
  void TearDown() override {
    // Stopped before the base fixture is torn down; null when a test fails before start().
    if (listener) listener->stop();
    PresentingTest::TearDown();
  }

  void start(std::chrono::milliseconds connect_bound = 10s) {
    PushListenerTimes times;
    // The listener stops on its own loop, after the test: what it calls then must still be there.
    times.now = [timeline = timeline] { return std::chrono::steady_clock::time_point(std::chrono::seconds(timeline->clock.load())); };
    // A 300-second pause takes 0.3 s of real time, while on_pause still receives 300.
    times.second = 1ms;
    times.connect_bound = connect_bound;
    times.on_pause = [timeline = timeline](std::chrono::seconds s) {
      // The listener appends here while a test may be copying the log in pauses().
      std::lock_guard lock(timeline->mutex);
      timeline->pause_log.push_back(s.count());
    };
    listener = start_push_listener(std::move(times));
  }

  std::vector<long> pauses() {
    std::lock_guard lock(timeline->mutex);
    return timeline->pause_log;
  }
  bool pauses_reach(std::size_t n) {
    // At least n, not exactly: the listener goes on pausing, so a log read afterwards can be
    // longer than what was waited for.
    return eventually([&] { return pauses().size() >= n; });
  }

  WebSocketPeer peer;
  struct Timeline {
    // Moved by the test while the listener reads it, hence atomic; the mutex guards pause_log.
    std::atomic<long> clock{1000};
    std::mutex mutex;
    std::vector<long> pause_log;
  };
  std::shared_ptr<Timeline> timeline = std::make_shared<Timeline>();
  std::shared_ptr<PushListener> listener;
};

TEST_F(ListenerTest, ConnectsAtOnceWithTheBearerTokenOnly) {
  start();
  ASSERT_TRUE(peer.wait_for_openings(1));
  auto opening = peer.openings()[0];
  EXPECT_EQ(opening.target, "/notifications/ws");
  EXPECT_EQ(opening.header("Authorization"), "Bearer tok-1");
  std::vector<std::string> names;
  for (const auto& h : opening.headers) names.push_back(h.first);
  // Sorting makes the sending order irrelevant. The list is exact, so one extra header fails the
  // test.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Authorization", "Connection", "Host", "Sec-WebSocket-Key",
                                             "Sec-WebSocket-Version", "Upgrade"}));
}

TEST_F(ListenerTest, RefusedHandshakesPauseLongerEachTimeUpTo300) {
  peer.answer(WebSocketPeer::Answer::Refuse, 401);
  start();
  ASSERT_TRUE(pauses_reach(7));
  auto p = pauses();
  // Each refusal doubles the pause: 10, 20, 40, 80, 160, and then 320 is held at 300. Just the
  // first seven are compared because more may have been logged by now.
  EXPECT_EQ(std::vector<long>(p.begin(), p.begin() + 7), (std::vector<long>{10, 20, 40, 80, 160, 300, 300}));
}

TEST_F(ListenerTest, AConnectionOf30SecondsStartsThePausesAfresh) {
  start();
  ASSERT_TRUE(peer.wait_for_openings(1));
  peer.close();  // at once: the pause doubles
  ASSERT_TRUE(pauses_reach(1));
  ASSERT_TRUE(peer.wait_for_openings(2));
  // Moved while the second connection is open, so that connection counts as 40 s long. It resets
  // the pause to 5, where the first one, ended with the clock unmoved, gave 10; the third ends at
  // once and doubles 5 to 10 again.
  timeline->clock += 40;
  peer.drop();
  ASSERT_TRUE(pauses_reach(2));
  ASSERT_TRUE(peer.wait_for_openings(3));
  peer.close();
  ASSERT_TRUE(pauses_reach(3));
  EXPECT_EQ(pauses(), (std::vector<long>{10, 5, 10}));
}

TEST_F(ListenerTest, AStalledHandshakeFailsWithinTheBound) {
  peer.answer(WebSocketPeer::Answer::Stall);
  start(200ms);
  // A second opening can come only after the first handshake was given up, and the pause logged
  // for it is the same 10 as for a refusal.
  ASSERT_TRUE(peer.wait_for_openings(2));
  EXPECT_EQ(pauses().front(), 10);
}

TEST_F(ListenerTest, SignedOutItOnlyChecksEvery15Seconds) {
  net::clear_tokens();
  start();
  ASSERT_TRUE(pauses_reach(3));
  // Taken before signing in: once connected, later pauses follow the connection's own back-off.
  const auto signed_out_pauses = pauses();
  EXPECT_TRUE(peer.openings().empty());
  ASSERT_TRUE(net::store_refresh_token("ref-1"));
  ASSERT_TRUE(net::store_access_token("tok-2"));
  // The running listener picks up the new tokens at a later check, without being started again.
  ASSERT_TRUE(peer.wait_for_openings(1));
  EXPECT_EQ(peer.openings()[0].header("Authorization"), "Bearer tok-2");
  for (long p : signed_out_pauses) EXPECT_EQ(p, 15);
}

TEST_F(ListenerTest, EachTextMessageIsADismissAPushMessageOrSkipped) {
  start();
  ASSERT_TRUE(peer.wait_for_openings(1));
  const std::string dismiss = R"({"kind":"dismiss","questionId":"q1","notificationIds":[3]})";
  const std::string push_dismiss = R"({"id":7,"title":"T","body":"B","data":{"kind":"dismiss"}})";
  const std::string both = R"({"id":8,"title":"T","body":"B","kind":"dismiss"})";
  peer.send_text(dismiss);
  peer.send_text(dismiss);
  peer.send_text(push_dismiss);
  peer.send_text(push_dismiss);
  peer.send_text(both);
  // A well-formed push message, but in a binary frame, so it is skipped. The next three are text
  // and skipped too: no JSON, no title, and trailing characters after the object.
  peer.send_binary(R"({"id":9,"title":"bin","body":"B"})");
  peer.send_text("not json");
  peer.send_text(R"({"id":10,"body":"no title"})");
  peer.send_text(R"({"id":11,"title":"T","body":"B"} x)");
  peer.send_text(R"({"id":12,"title":"Hi","body":"there","data":{"kind":"weekly_recap"}})");
  // The last message sent is a good one, so its two entries show that the skipped ones before it
  // have been dealt with. The bare dismiss yields an event each time it comes, while the three
  // messages with ids 7, 7 and 8 yield two between them.
  ASSERT_TRUE(eventually([&] { return log().size() == 6; }));
  EXPECT_EQ(log(), (std::vector<std::string>{
                       R"(event notification:dismiss {"notificationIds":[3],"questionId":"q1"})",
                       R"(event notification:dismiss {"notificationIds":[3],"questionId":"q1"})",
                       R"(event notification:dismiss {"notificationIds":[],"questionId":null})",
                       R"(event notification:dismiss {"notificationIds":[],"questionId":null})",
                       "notification Hi|there",
                       R"(event notification:new {"id":12,"kind":"weekly_recap","notificationId":null,"route":"/stats"})",
                   }));
  EXPECT_EQ(peer.openings().size(), 1u);  // the connection stayed open throughout
}

TEST_F(ListenerTest, TheConnectionClosesOnceItsUserHasGone) {
  const std::vector<std::function<void()>> changes = {
      [] { net::clear_tokens(); },
      [] { ASSERT_TRUE(db::open_scope_db("user-b")); },
  };
  start();
  for (std::size_t i = 0; i < changes.size(); ++i) {
    ASSERT_TRUE(peer.wait_for_openings(i + 1)) << i;
    changes[i]();
    // Sent after the user has gone: it must end the connection without reaching the log, which is
    // checked after the loop.
    peer.send_text(R"({"id":1,"title":"for the old user","body":"B"})");
    EXPECT_TRUE(peer.wait_for_end()) << i;
    // With tokens stored again the listener can reconnect, which the next round waits for as
    // opening i + 1.
    ASSERT_TRUE(net::store_refresh_token("ref-1"));
    ASSERT_TRUE(net::store_access_token("tok-1"));
  }
  EXPECT_TRUE(log().empty());
}

TEST_F(ListenerTest, WssWithTheTestCa) {
  WebSocketPeer secure(true);
  set_api_base_url("https://localhost:" + std::to_string(secure.port()));
  net::set_websocket_test_ca(test::kTestCaPem);
  start();
  ASSERT_TRUE(secure.wait_for_openings(1, 30s));
  secure.send_text(R"({"id":1,"title":"T","body":"B"})");
  EXPECT_TRUE(eventually([&] { return host.notifications().size() == 1; }));
  // Cleared because the setting is made through a free function and is not part of the fixture.
  net::set_websocket_test_ca(std::nullopt);
}

TEST_F(ListenerTest, AFloodWaitsForThePageAndEveryMessageArrivesInOrder) {
  test::SlowPage page;
  test::InstalledHost installed(page, &host);
  start();
  ASSERT_TRUE(peer.wait_for_openings(1));
  constexpr int kMessages = 300;
  // Sent from another thread because the sends may block once the listener stops reading, and this
  // thread must go on to start_taking().
  auto flood = std::async(std::launch::async, [&] {
    for (int id = 1; id <= kMessages; ++id) peer.send_text(fmt::format(R"({{"id":{},"title":"t","body":"b"}})", id));
  });

  // The page takes nothing: no more than the window of events reaches it, and the socket is not read
  // further.
  ASSERT_TRUE(page.wait_untaken(kMaxSenderEventsWaiting));
  // Gives an event beyond the window time to show up before the count is compared.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(page.events().size(), kMaxSenderEventsWaiting);

  page.start_taking();
  ASSERT_EQ(flood.wait_for(60s), std::future_status::ready);
  ASSERT_TRUE(eventually([&] { return page.events().size() >= kMessages; }));
  auto events = page.events();
  // An exact count together with the ids 1 to 300 in order rules out lost, doubled and reordered
  // messages.
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kMessages));
  for (int id = 1; id <= kMessages; ++id) {
    ASSERT_EQ(events[id - 1].name, "notification:new");
    ASSERT_EQ(events[id - 1].payload["id"], id);
  }
  // The window must also have held while the page was catching up, not just while it took nothing.
  EXPECT_LE(page.most_untaken(), kMaxSenderEventsWaiting);
}

}  // namespace
}  // namespace tw::api::notifications::testing
