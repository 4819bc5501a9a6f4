#pragma once
// Backpressure for one sender of many events, such as an event stream: while `max_events` of its
// events, or `max_bytes` of their payloads, are on their way to the page and not yet taken by it, the
// sender waits. A sender that reads its events off a connection then stops reading, and the peer is
// slowed down by the connection itself. Its events still leave in order and none is dropped; one
// always goes when none of the sender's is on its way, however large it is.
//
// Wait only where the host's loop can go on without the waiting thread (a blocking-pool job), never
// on that loop itself.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <memory>
#include <string_view>

namespace tw {

class EventWindow {
 public:
  EventWindow(std::size_t max_events, std::size_t max_bytes);

  // Waits for room, then emits through the installed host (dropped when none is).
  void emit(std::string_view event, const nlohmann::json& payload);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tw
