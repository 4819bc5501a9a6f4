// The call socket through the dispatcher against the loopback WebSocket peer: the handshake, texts
// both ways, the end of a socket and its close code, call_end, replacing a socket, the refusals that
// open nothing and leave an open socket as it was, a peer that sends faster than the page takes, and
// one that reads nothing.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <thread>

#include "api/calls/call_outbox.hpp"
#include "api/calls/call_socket.hpp"
#include "api/calls/calls_fixture.hpp"
#include "core/event_window.hpp"
#include "net/websocket.hpp"
#include "support/slow_page.hpp"
#include "support/websocket_peer.hpp"

namespace tw::api::test_calls {
namespace {

using test::WebSocketPeer;
using namespace std::chrono_literals;

class CallSocketTest : public CallsTest {
 protected:
  void TearDown() override {
    calls::set_call_socket_connect_bound_for_test(30s);
    net::set_websocket_close_bound_for_test(net::kCloseAnswerTimeLimit);
    net::set_websocket_write_bound_for_test(net::kWriteTimeLimit);
    net::set_websocket_test_ca(std::nullopt);
    CallsTest::TearDown();
  }

  // The study service's base URL is the peer's address, as http or https.
  void serve_from(const WebSocketPeer& peer, bool tls = false) {
    set_api_base_url((tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(peer.port()));
  }

  // Through the dispatcher, as the page calls: "ok " and the reply, or "err " and the error text.
  std::string invoke(const std::string& command, const json& args = json::object()) {
    auto reply = host.call(command, args);
    if (!reply) return "err " + reply.error();
    return "ok " + std::get<json>(*reply).dump();
  }

  std::string open(const json& args = {{"wsPath", "/call/ws"}, {"docs", json::array()}}) {
    return invoke("call_ws_open", args);
  }

  // The call socket events so far, each as "name payload".
  std::vector<std::string> socket_events() const {
    std::vector<std::string> out;
    for (const auto& e : host.events())
      if (e.name.starts_with("call-ws-")) out.push_back(e.name + " " + e.payload.dump());
    return out;
  }

  // Waits (up to 10 s) until `count` call socket events have been emitted, and answers them.
  std::vector<std::string> wait_for_socket_events(std::size_t count) const {
    for (int i = 0; i < 1000 && socket_events().size() < count; ++i) std::this_thread::sleep_for(10ms);
    return socket_events();
  }
};

TEST_F(CallSocketTest, TheHandshakeCarriesTheQueryInOrderAndOnlyTheBearerToken) {
  WebSocketPeer peer;
  serve_from(peer);
  ASSERT_EQ(open({{"wsPath", "/lessons/call/ws"},
                  {"docs", {"a b&", "c"}},
                  {"lessonPlanId", "p 1/2"},
                  {"language", "en"},
                  {"resume", true},
                  {"slide", 0}}),
            "err not a well-formed URI");
  EXPECT_TRUE(peer.openings().empty());
  ASSERT_EQ(open({{"wsPath", "/lessons/call/ws"},
                  {"docs", {"a&", "", "c"}},
                  {"lessonPlanId", "p 1/2"},
                  {"language", "en"},
                  {"resume", true},
                  {"slide", 0}}),
            "ok null");
  ASSERT_TRUE(peer.wait_for_openings(1));
  auto opening = peer.openings()[0];
  EXPECT_EQ(opening.target, "/lessons/call/ws?docs=a&,,c&lessonPlanId=p%201%2F2&language=en&resume=1&slide=0");
  EXPECT_EQ(opening.header("Authorization"), "Bearer tok-1");
  for (const auto& [name, value] : opening.headers) EXPECT_FALSE(name.starts_with("X-App")) << name;
  EXPECT_EQ(opening.header("User-Agent"), std::nullopt);

  const std::pair<json, std::string> queries[] = {
      {{{"wsPath", "/w"}, {"docs", json::array()}, {"slide", 4}}, "/w"},
      {{{"wsPath", "/w"}, {"docs", {"a", "b"}}, {"resume", false}, {"slide", 4}, {"language", ""}}, "/w?docs=a,b"},
      {{{"wsPath", ""}, {"docs", {""}}, {"lessonPlanId", nullptr}, {"resume", true}}, "/?docs=&resume=1"},
  };
  for (std::size_t i = 0; i < std::size(queries); ++i) {
    ASSERT_EQ(open(queries[i].first), "ok null");
    ASSERT_TRUE(peer.wait_for_openings(i + 2));
    EXPECT_EQ(peer.openings()[i + 1].target, queries[i].second);
  }
}

TEST_F(CallSocketTest, TextsBecomeMessagesAndTheEndCarriesThePeersCloseCode) {
  WebSocketPeer peer;
  serve_from(peer);
  ASSERT_EQ(open(), "ok null");
  for (auto text : {"one", "", "three"}) peer.send_text(text);
  peer.send_binary("\x01");
  peer.ping();
  peer.close(1000);
  EXPECT_EQ(wait_for_socket_events(4), (std::vector<std::string>{R"(call-ws-message "one")", R"(call-ws-message "")",
                                                                 R"(call-ws-message "three")", "call-ws-closed 1000"}));

  // A Close with another code, one without a code, and a dropped connection.
  const std::pair<std::function<void()>, std::string> ends[] = {
      {[&] { peer.close(4000); }, "call-ws-closed 4000"},
      {[&] { peer.close(std::nullopt); }, "call-ws-closed null"},
      {[&] { peer.drop(); }, "call-ws-closed null"},
  };
  for (std::size_t i = 0; i < std::size(ends); ++i) {
    ASSERT_EQ(open(), "ok null");
    ASSERT_TRUE(peer.wait_for_openings(i + 2));
    ends[i].first();
    EXPECT_EQ(wait_for_socket_events(4 + i + 1).back(), ends[i].second);
  }
}

TEST_F(CallSocketTest, CallEndSendsWhatIsQueuedThenACloseWithoutCode) {
  WebSocketPeer peer;
  serve_from(peer);
  EXPECT_EQ(invoke("call_ws_send", {{"text", "early"}}), "err no active call socket");
  calls::store_call_secret("sec");
  ASSERT_EQ(open(), "ok null");
  for (auto text : {"a", "b", "c"}) EXPECT_EQ(invoke("call_ws_send", {{"text", text}}), "ok null");
  EXPECT_EQ(invoke("call_end"), "ok null");
  EXPECT_EQ(calls::call_secret(), std::nullopt);
  ASSERT_TRUE(peer.wait_for_close_frames(1));
  EXPECT_EQ(peer.received(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(peer.close_frames(), (std::vector<std::optional<std::uint16_t>>{std::nullopt}));
  EXPECT_EQ(wait_for_socket_events(1), (std::vector<std::string>{"call-ws-closed null"}));
  EXPECT_EQ(invoke("call_ws_send", {{"text", "late"}}), "err no active call socket");
  EXPECT_EQ(invoke("call_end"), "ok null");
}

TEST_F(CallSocketTest, AfterThePeerClosesSendsTurnToWsClosed) {
  WebSocketPeer peer;
  serve_from(peer);
  ASSERT_EQ(open(), "ok null");
  peer.close(1000);
  ASSERT_EQ(wait_for_socket_events(1), (std::vector<std::string>{"call-ws-closed 1000"}));
  // The first send after the end is queued and lost when the writer fails to send it.
  std::string answer;
  for (int i = 0; i < 1000 && (answer = invoke("call_ws_send", {{"text", "lost"}})) == "ok null"; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(answer, "err ws closed");
  EXPECT_TRUE(peer.received().empty());
}

TEST_F(CallSocketTest, ASecondOpenClosesTheFirstOnlyOnceItIsOpen) {
  WebSocketPeer peer;
  serve_from(peer);
  ASSERT_EQ(open(), "ok null");
  EXPECT_EQ(invoke("call_ws_send", {{"text", "to first"}}), "ok null");
  ASSERT_TRUE(peer.wait_for_received(1));

  // Failures leave the open socket as it was.
  EXPECT_EQ(open({{"wsPath", "@x/y"}, {"docs", json::array()}}), "err invalid wsPath");
  EXPECT_EQ(open({{"wsPath", "/a#b"}, {"docs", json::array()}}), "err invalid wsPath");
  peer.answer(WebSocketPeer::Answer::Stall);
  calls::set_call_socket_connect_bound_for_test(300ms);
  EXPECT_EQ(open(), "err the connection was not opened in time");
  peer.answer(WebSocketPeer::Answer::Refuse, 401);
  EXPECT_EQ(open(), "err the WebSocket handshake was refused (401)");
  EXPECT_EQ(invoke("call_ws_send", {{"text", "still first"}}), "ok null");
  ASSERT_TRUE(peer.wait_for_received(2));
  EXPECT_TRUE(peer.close_frames().empty());

  peer.answer(WebSocketPeer::Answer::Accept);
  ASSERT_EQ(open(), "ok null");
  ASSERT_TRUE(peer.wait_for_close_frames(1));
  EXPECT_EQ(peer.close_frames(), (std::vector<std::optional<std::uint16_t>>{std::nullopt}));
  EXPECT_EQ(wait_for_socket_events(1), (std::vector<std::string>{"call-ws-closed null"}));
  EXPECT_EQ(invoke("call_ws_send", {{"text", "to second"}}), "ok null");
  ASSERT_TRUE(peer.wait_for_received(3));
  peer.send_text("from second");
  EXPECT_EQ(wait_for_socket_events(2).back(), R"(call-ws-message "from second")");
}

TEST_F(CallSocketTest, AFloodWaitsForThePageAndEveryMessageArrivesInOrderBeforeTheEnd) {
  WebSocketPeer peer;
  serve_from(peer);
  test::SlowPage page;
  test::InstalledHost installed(page, &host);
  auto open_reply = page.call("call_ws_open", {{"wsPath", "/call/ws"}, {"docs", json::array()}});
  ASSERT_TRUE(open_reply) << open_reply.error();
  constexpr std::size_t kMessages = 1000;
  auto text_of = [](std::size_t n) { return fmt::format("{:04}", n) + std::string(1000, 'm'); };
  auto flood = std::async(std::launch::async, [&] {
    for (std::size_t n = 0; n < kMessages; ++n) peer.send_text(text_of(n));
  });

  // The page takes nothing: no more than the window of messages reaches it, and the socket is not
  // read further. Meanwhile the program answers other commands.
  ASSERT_TRUE(page.wait_untaken(kMaxSenderEventsWaiting));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(page.events().size(), kMaxSenderEventsWaiting);
  EXPECT_LE(page.most_untaken_bytes(), kMaxSenderBytesWaiting);
  auto sent = page.call("call_ws_send", {{"text", "while flooded"}});
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_TRUE(peer.wait_for_received(1));

  page.start_taking();
  ASSERT_EQ(flood.wait_for(60s), std::future_status::ready);
  peer.close(1000);
  for (int i = 0; i < 6000 && page.events().size() < kMessages + 1; ++i) std::this_thread::sleep_for(10ms);
  auto events = page.events();
  ASSERT_EQ(events.size(), kMessages + 1);
  for (std::size_t n = 0; n < kMessages; ++n) {
    ASSERT_EQ(events[n].name, "call-ws-message");
    ASSERT_EQ(events[n].payload, text_of(n));
  }
  EXPECT_EQ(events.back().name + " " + events.back().payload_text, "call-ws-closed 1000");
  EXPECT_LE(page.most_untaken(), kMaxSenderEventsWaiting);
}

TEST_F(CallSocketTest, APeerThatReadsNothingFillsTheQueueOnlyToItsBoundsAndCallEndCutsItOff) {
  WebSocketPeer peer;
  peer.stop_reading();
  serve_from(peer);
  net::set_websocket_close_bound_for_test(300ms);
  // Sends until one is refused, at most `most`: how many were taken and the refusal.
  auto send_until_refused = [&](const std::string& text, std::size_t most) {
    std::pair<std::size_t, std::string> out{0, ""};
    while (out.first < most && (out.second = invoke("call_ws_send", {{"text", text}})) == "ok null") ++out.first;
    return out;
  };

  // The bytes: besides what the bound holds, only what the system's buffers took is written.
  ASSERT_EQ(open(), "ok null");
  const std::string mebibyte(std::size_t{1} << 20, 'm');
  auto [taken, refusal] = send_until_refused(mebibyte, 64);
  EXPECT_EQ(refusal, "err ws queue full");
  EXPECT_LE(taken, calls::kMaxCallOutboxBytes / mebibyte.size() + 8);
  // The Close cannot be written behind them: within the close bound the queue is dropped and the
  // connection cut.
  EXPECT_EQ(invoke("call_end"), "ok null");
  EXPECT_EQ(wait_for_socket_events(1), (std::vector<std::string>{"call-ws-closed null"}));

  // The texts: behind one that can never be written whole, the bound on their number refuses the next.
  ASSERT_EQ(open(), "ok null");
  ASSERT_EQ(invoke("call_ws_send", {{"text", std::string(std::size_t{8} << 20, 'w')}}), "ok null");
  auto [small_taken, small_refusal] = send_until_refused("s", 2 * calls::kMaxCallOutboxTexts);
  EXPECT_EQ(small_refusal, "err ws queue full");
  EXPECT_EQ(small_taken, calls::kMaxCallOutboxTexts - 1);
  EXPECT_EQ(invoke("call_end"), "ok null");
  EXPECT_EQ(wait_for_socket_events(2), (std::vector<std::string>{"call-ws-closed null", "call-ws-closed null"}));
  EXPECT_TRUE(peer.received().empty());
}

TEST_F(CallSocketTest, AWriteThatDoesNotEndInTimeEndsTheSocket) {
  WebSocketPeer peer;
  peer.stop_reading();
  serve_from(peer);
  net::set_websocket_write_bound_for_test(300ms);
  ASSERT_EQ(open(), "ok null");
  ASSERT_EQ(invoke("call_ws_send", {{"text", std::string(std::size_t{8} << 20, 'w')}}), "ok null");
  EXPECT_EQ(wait_for_socket_events(1), (std::vector<std::string>{"call-ws-closed null"}));
  std::string answer;
  for (int i = 0; i < 1000 && (answer = invoke("call_ws_send", {{"text", "after"}})) == "ok null"; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(answer, "err ws closed");
}

TEST_F(CallSocketTest, OnlyATrustedCertificateOpensWss) {
  WebSocketPeer peer(true);
  serve_from(peer, true);
  EXPECT_TRUE(open().starts_with("err ")) << open();
  EXPECT_TRUE(peer.openings().empty());
  net::set_websocket_test_ca(test::kTestCaPem);
  ASSERT_EQ(open(), "ok null");
  peer.send_text("over tls");
  EXPECT_EQ(wait_for_socket_events(1), (std::vector<std::string>{R"(call-ws-message "over tls")"}));
}

TEST_F(CallSocketTest, WithoutASessionOrWithAnInsecureBaseNothingIsOpened) {
  WebSocketPeer peer;
  serve_from(peer);
  net::clear_tokens();
  EXPECT_EQ(open(), "err no session");
  ASSERT_TRUE(net::store_access_token("tok\n2"));
  EXPECT_EQ(open(), "err failed to parse header value");
  ASSERT_TRUE(net::store_access_token("tok-1"));
  set_api_base_url("http://example.com");
  EXPECT_TRUE(open().starts_with("err refused to send a request over an insecure connection")) << open();
  EXPECT_TRUE(peer.openings().empty());
}

}  // namespace
}  // namespace tw::api::test_calls
