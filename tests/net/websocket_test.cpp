// The WebSocket connector against the loopback peer: the handshake it sends, messages both ways, the
// end of a connection, a graceful close the peer never answers, refusals, the bound, and wss trusting the
// test CA only through the seam.
#include <gtest/gtest.h>

#include <future>

#include "net/websocket.hpp"
#include "support/websocket_peer.hpp"

namespace tw::net {
namespace {

using test::WebSocketPeer;
using namespace std::chrono_literals;

// Turns the connector's callback into a blocking call. The callback refers to a promise on this
// stack frame, so the function may not return before the callback has run; get() waits for exactly
// that.
Result<std::shared_ptr<WebSocket>> open(WebSocketRequest request) {
  std::promise<Result<std::shared_ptr<WebSocket>>> opened;
  connect_websocket(std::move(request), [&](Result<std::shared_ptr<WebSocket>> r) { opened.set_value(std::move(r)); });
  return opened.get_future().get();
}

// Takes one message and folds it into a string, so that a single comparison covers both kind and
// content: the text message {"a":1} gives "text {"a":1}", and a failed receive gives "end " and
// the reason. It blocks until the receive is answered.
std::string next(WebSocket& socket) {
  std::promise<std::string> got;
  socket.receive([&](Result<WebSocketMessage> m) {
    got.set_value(!m ? "end " + m.error() : (m->text ? "text " : "binary ") + m->data);
  });
  return got.get_future().get();
}

TEST(WebSocket, OpensWithTheGivenHeadersAndCarriesMessagesBothWays) {
  WebSocketPeer peer;
  // The tab inside the token has to arrive unchanged, while the refusal cases further down reject
  // a newline and 0x7f in the same header.
  auto socket = open({peer.url("/api/notifications/ws?x=1"), {{"Authorization", "Bearer t\tk"}, {"X-Two", "2"}}});
  ASSERT_TRUE(socket) << socket.error();
  // The opening is recorded on the peer's side, so it is waited for before the first element is
  // read.
  ASSERT_TRUE(peer.wait_for_openings(1));
  auto opening = peer.openings()[0];
  EXPECT_EQ(opening.target, "/api/notifications/ws?x=1");
  EXPECT_EQ(opening.header("Authorization"), "Bearer t\tk");
  EXPECT_EQ(opening.header("X-Two"), "2");
  EXPECT_EQ(opening.header("User-Agent"), std::nullopt);
  EXPECT_EQ(opening.header("Host"), "127.0.0.1:" + std::to_string(peer.port()));

  peer.send_text(R"({"a":1})");
  // Both messages are sent before the first receive is asked for, so they have to come out later
  // in sending order, each with its kind kept.
  peer.send_binary("\x01\x02");
  EXPECT_EQ(next(**socket), R"(text {"a":1})");
  EXPECT_EQ(next(**socket), "binary \x01\x02");

  std::promise<Status> sent;
  (*socket)->send_text("hello", [&](Status s) { sent.set_value(s); });
  EXPECT_TRUE(sent.get_future().get());
  // A successful send speaks only for this side; what the peer got is compared once the peer has
  // recorded it.
  ASSERT_TRUE(peer.wait_for_received(1));
  EXPECT_EQ(peer.received(), std::vector<std::string>{"hello"});

  peer.close();
  EXPECT_EQ(next(**socket), "end closed by the peer");
}

TEST(WebSocket, ClosingEndsTheConnectionForBothSides) {
  WebSocketPeer peer;
  auto socket = open({peer.url("/"), {}});
  ASSERT_TRUE(socket) << socket.error();
  // The receive is already pending when close is called, so closing has to end it. The promise
  // takes one value only, so the second close must not report another end to this callback.
  std::promise<std::string> ended;
  (*socket)->receive([&](Result<WebSocketMessage> m) { ended.set_value(m ? "message" : "end"); });
  (*socket)->close();
  (*socket)->close();
  EXPECT_EQ(ended.get_future().get(), "end");
  EXPECT_TRUE(peer.wait_for_end());
}

// How a graceful close ended: the error the reading reported, and the close's own callback.
struct CloseEnds {
  // Set once, by the receive that fails; the messages before it leave it alone.
  std::promise<std::string> read_end;
  std::promise<void> closed;
};

// Receives until the end, as the call socket does.
void read_to_end(std::shared_ptr<WebSocket> socket, std::shared_ptr<CloseEnds> ends) {
  // Taken before the capture below moves `socket` away, so the call does not lean on the emptied
  // pointer.
  auto* reading = socket.get();
  // The pending callback owns both the socket and the ends, so they live as long as the reading
  // does. Each message hands that ownership to the next receive, and the first error stops the
  // chain.
  reading->receive([socket = std::move(socket), ends = std::move(ends)](Result<WebSocketMessage> m) mutable {
    if (m) return read_to_end(std::move(socket), std::move(ends));
    ends->read_end.set_value("end " + m.error());
  });
}

// The reading starts before the close, so a receive is pending when the close begins. Both
// callbacks share the returned ends, and the caller can wait for either one.
std::shared_ptr<CloseEnds> close_gracefully_while_reading(const std::shared_ptr<WebSocket>& socket) {
  auto ends = std::make_shared<CloseEnds>();
  read_to_end(socket, ends);
  socket->close_gracefully([ends] { ends->closed.set_value(); });
  return ends;
}

TEST(WebSocket, APeerThatNeverAnswersOurCloseIsCutOffAfterTheBound) {
  // The bound holds for the whole process, so it is shortened before the socket opens and put back
  // on the last line for the tests that follow.
  set_websocket_close_bound_for_test(200ms);
  WebSocketPeer peer;
  peer.stop_answering_closes();
  auto socket = open({peer.url("/"), {}});
  ASSERT_TRUE(socket) << socket.error();
  peer.flood(std::string(1000, 'f'));
  auto ends = close_gracefully_while_reading(*socket);
  // Until the connection ends, what the peer sends is read and thrown away: without the bound, for ever.
  ASSERT_TRUE(peer.wait_for_end(30s));
  // The 30 seconds are only a ceiling that turns a hang into a failure; the connection itself
  // should end soon after the 200 ms bound.
  EXPECT_EQ(ends->closed.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_EQ(ends->read_end.get_future().wait_for(30s), std::future_status::ready);
  // The peer sent no close of its own, so there is no code to report.
  EXPECT_EQ((*socket)->received_close_code(), std::nullopt);
  set_websocket_close_bound_for_test(kCloseAnswerTimeLimit);
}

TEST(WebSocket, AnAttemptThatCannotOpenFailsWithItsReason) {
  WebSocketPeer peer;
  // One row: how the peer treats the handshake, the request, and the expected reason. Where the
  // peer would accept, the failure has to come from the address or the header. The Stall row gives
  // 300 ms as the request's third value, so it runs out of time quickly.
  struct Case {
    WebSocketPeer::Answer answer;
    WebSocketRequest request;
    std::string error;  // "": any reason
  } cases[] = {
      {WebSocketPeer::Answer::Accept, {"http://127.0.0.1/x", {}}, "not a WebSocket address"},
      {WebSocketPeer::Answer::Accept,
       {"ws://example.com/x", {}},
       "refused to send a request over an insecure connection: the API base URL must use https"},
      {WebSocketPeer::Answer::Accept, {"ws://[::1/x", {}}, ""},
      {WebSocketPeer::Answer::Accept, {peer.url("/"), {{"Authorization", "Bearer a\nb"}}},
       "a header value cannot carry a control character"},
      {WebSocketPeer::Answer::Accept, {peer.url("/"), {{"Authorization", "Bearer a\x7f"}}},
       "a header value cannot carry a control character"},
      {WebSocketPeer::Answer::Refuse, {peer.url("/"), {}}, "the WebSocket handshake was refused (403)"},
      {WebSocketPeer::Answer::Drop, {peer.url("/"), {}}, ""},
      {WebSocketPeer::Answer::Stall, {peer.url("/"), {}, 300ms}, "the connection was not opened in time"},
  };
  for (const auto& c : cases) {
    // The cases share one peer, so its answer is set anew before each attempt.
    peer.answer(c.answer);
    auto socket = open(c.request);
    ASSERT_FALSE(socket) << c.request.url;
    if (!c.error.empty()) {
      EXPECT_EQ(socket.error(), c.error) << c.request.url;
    }
  }
}

TEST(WebSocket, WssTrustsTheTestCaOnlyThroughTheSeam) {
  WebSocketPeer peer(true);
  set_websocket_test_ca(std::nullopt);
  EXPECT_FALSE(open({peer.url("/"), {}}));
  set_websocket_test_ca(test::kTestCaPem);
  auto socket = open({peer.url("/secure"), {{"Authorization", "Bearer t"}}});
  // Cleared before the assertion, which may leave the test early and would otherwise leave the
  // test CA trusted for later tests. The open connection still carries the message below.
  set_websocket_test_ca(std::nullopt);
  ASSERT_TRUE(socket) << socket.error();
  ASSERT_TRUE(peer.wait_for_openings(1));
  EXPECT_EQ(peer.openings().back().header("Authorization"), "Bearer t");
  peer.send_text("over tls");
  EXPECT_EQ(next(**socket), "text over tls");
}

}  // namespace
}  // namespace tw::net
