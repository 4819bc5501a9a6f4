#pragma once
// A WebSocket client on the asynchronous runtime: connect with extra request headers within a bound,
// send text, receive messages one at a time, close. Speaks ws only to this machine and wss (TLS with
// the system's CAs, host-name check and SNI) elsewhere, since the headers carry tokens. Pings are
// answered inside; the caller sees text and binary messages and the end of the connection.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "net/http_client.hpp"

namespace tw::net {

struct WebSocketMessage {
  bool text = true;  // false: a binary message
  std::string data;
};

class WebSocket {
 public:
  virtual ~WebSocket() = default;
  // Waits for the next message. An error ends the connection: a close from the peer, a receive error,
  // the end of the stream or close(). One receive at a time.
  virtual void receive(std::function<void(Result<WebSocketMessage>)> done) = 0;
  // Sends one text message; sends queue up in order. A write that has not ended within kWriteTimeLimit of
  // its start ends the connection (a peer that reads nothing would otherwise hold it, and every text
  // queued behind it, for ever).
  virtual void send_text(std::string text, std::function<void(Status)> done) = 0;
  // Ends the connection at once (a pending receive fails); from any thread, any number of times.
  virtual void close() = 0;
  // After the sends queued before it, writes a Close frame without a status code; the connection then
  // ends when the peer answers it. If those sends, the frame and the peer's answer have not all come
  // to pass within kCloseAnswerTimeLimit of this call, the connection ends at the TCP level instead and
  // the sends still waiting fail (a pending receive sees that end). `done` runs once the connection
  // has ended that way, or the frame could not be written (the connection had ended).
  virtual void close_gracefully(std::function<void()> done) = 0;
  // The status code of the peer's Close frame, once a receive has reported it; none for a Close
  // without a code or any other end.
  virtual std::optional<std::uint16_t> received_close_code() const = 0;
};

// How long a graceful close may take, from the call to the peer's answer. Until it answers, what it
// sends is read and thrown away: a peer that never answers would otherwise keep the connection, and
// our reading, for ever.
inline constexpr std::chrono::milliseconds kCloseAnswerTimeLimit{std::chrono::seconds(5)};

// How long one message may take to be written.
inline constexpr std::chrono::milliseconds kWriteTimeLimit{std::chrono::seconds(30)};

struct WebSocketRequest {
  std::string url;              // ws:// or wss://
  std::vector<Header> headers;  // added to the opening handshake, in order
  // Resolving, connecting, TLS and the handshake together; past it the attempt fails.
  std::chrono::milliseconds bound{std::chrono::seconds(30)};
};

// Opens the connection on the asynchronous runtime; `done` runs there with the open socket or the
// reason it could not be opened (an address that cannot be used, a header value with a control
// character, a refused or failed handshake, the bound).
void connect_websocket(WebSocketRequest request, std::function<void(Result<std::shared_ptr<WebSocket>>)> done);

// Whether `url` can be connected to: a well-formed ws or wss URI (RFC 3986 characters only) with a
// host, and ws only to this machine. The reason is the one connect_websocket would fail with.
Status check_websocket_url(const std::string& url);

// Test seam: the time a peer has to answer our Close, for Close frames written from now on.
void set_websocket_close_bound_for_test(std::chrono::milliseconds bound);

// Test seam: the time each write may take, for writes started from now on.
void set_websocket_write_bound_for_test(std::chrono::milliseconds bound);

// Test seam: one more CA (PEM) trusted for wss, beside the system's (none: the system's alone).
void set_websocket_test_ca(std::optional<std::string> pem);

}  // namespace tw::net
