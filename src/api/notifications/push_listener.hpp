#pragma once
// The fast road of push messages: one WebSocket to the study service for as long as a user is signed
// in, reopened after a growing pause (5 s doubling to 300 s; 5 s again after a connection that lasted
// 30 s). Every text message is a dismiss instruction or a push message for presentation; anything
// else is skipped. A connection is closed once the user signs out or the open store changes hands, so
// one user's messages never reach the next.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tw::api::notifications {

// "https://" → "wss://", else "http://" → "ws://" (exact, lower case), trailing "/"s dropped, then
// "/notifications/ws".
std::string push_socket_address(std::string_view base_url);

// The listener's sense of time; tests shorten it.
struct PushListenerTimes {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::chrono::milliseconds second{1000};  // how long one second of a pause lasts
  std::chrono::milliseconds connect_bound{std::chrono::seconds(30)};  // connect, TLS and handshake
  std::function<void(std::chrono::seconds)> on_pause;  // told of each pause (back-off, signed-out check)
};

class PushListener {
 public:
  virtual ~PushListener() = default;
  // Ends the loop and its connection (tests; the program's listener runs until the process ends).
  virtual void stop() = 0;
};

// Starts the loop on the asynchronous runtime; it connects at once when a user is signed in.
std::shared_ptr<PushListener> start_push_listener(PushListenerTimes times);
// The program's one listener, never stopped.
void spawn_push_listener();

}  // namespace tw::api::notifications
