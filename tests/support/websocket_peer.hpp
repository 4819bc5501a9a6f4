#pragma once
// A WebSocket peer on 127.0.0.1 at a system-chosen port, plain (ws) or with TLS (wss, a certificate of
// the test CA for localhost and 127.0.0.1). It logs every opening handshake, accepts, refuses, stalls
// or drops it as told, and on the newest open connection sends frames and pings, closes (with a
// status code or without), drops or floods, and records the texts and Close frames it receives (or,
// told so, reads nothing at the WebSocket layer and never answers a Close, or reads nothing at all).
//
//   WebSocketPeer peer;
//   connect to peer.url("/notifications/ws") ...
//   peer.wait_for_openings(1); peer.openings()[0].header("Authorization") ...
//   peer.send_text(R"({"id":1,...})");
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_service.hpp"

namespace tw::test {

// The test CA (PEM) and the loopback certificate and key it signed.
extern const char* const kTestCaPem;
extern const char* const kLoopbackCertPem;
extern const char* const kLoopbackKeyPem;

struct Opening {
  std::string target;  // path and query of the handshake request
  Headers headers;     // in the order sent
  std::optional<std::string> header(std::string_view name) const;
};

class WebSocketPeer {
 public:
  enum class Answer {
    Accept,  // the handshake succeeds
    Refuse,  // an HTTP error status instead of the upgrade
    Stall,   // the request is read and never answered
    Drop,    // the connection is closed once the request has been read
  };

  explicit WebSocketPeer(bool tls = false);
  ~WebSocketPeer();
  WebSocketPeer(const WebSocketPeer&) = delete;
  WebSocketPeer& operator=(const WebSocketPeer&) = delete;

  std::uint16_t port() const;
  // "ws://127.0.0.1:PORT" + path, or "wss://localhost:PORT" + path.
  std::string url(std::string_view path) const;

  // How later handshakes are answered (default: accepted); a refusal with `status`.
  void answer(Answer how, int status = 403);
  std::vector<Opening> openings() const;
  bool wait_for_openings(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // On the newest accepted connection; each waits until it is written.
  void send_text(std::string text);
  void send_binary(std::string data);
  // A Close frame with that status code (none: a Close without one); returns once it is under way.
  void close(std::optional<std::uint16_t> code = 1000);
  void ping();
  void drop();   // the TCP connection closed without a close frame
  // Sends `text` again and again on the newest accepted connection until it ends; returns once the
  // first is under way.
  void flood(std::string text);
  // Later accepted connections never answer a Close: what arrives is read below the WebSocket layer
  // and thrown away, and they end only when the client ends the TCP connection.
  void stop_answering_closes();
  // Later accepted connections read nothing at all, with a small receive buffer, as a peer that has
  // stopped reading or a stalled network: the client's writes soon wait.
  void stop_reading();
  // Whether the newest accepted connection has ended (the client closed it), waiting up to `timeout`.
  bool wait_for_end(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Texts received on any connection, in order.
  std::vector<std::string> received() const;
  bool wait_for_received(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Close frames received from the client on any connection, in order: each one's status code, or
  // none for a Close without one.
  std::vector<std::optional<std::uint16_t>> close_frames() const;
  bool wait_for_close_frames(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::test
