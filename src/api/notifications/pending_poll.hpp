#pragma once
// The slow road of push messages: ask the service for the messages after the stored cursor, present
// them and store the new cursor. The background poller runs it at start and then every 600 s; the
// commands run it on demand.
#include <chrono>
#include <cstdint>
#include <functional>

#include "core/result.hpp"

namespace tw::api::notifications {

inline constexpr const char* kCursorKey = "notifications.cursor";
inline constexpr std::chrono::seconds kPollPeriod{600};

// The number of messages handed to presentation (presented again or not), or the error text. Signed
// out: 0, nothing read or sent. The first poll of a store only marks the pending ids seen and answers
// 0. Blocks for the request: never call it on an asynchronous worker.
Result<std::uint64_t> poll_pending_notifications();

// Polls, drops the result, pauses kPollPeriod, for ever. `pause` waits; false ends the loop (tests).
void notification_poll_loop(const std::function<bool(std::chrono::seconds)>& pause);
void notification_poll_loop();

}  // namespace tw::api::notifications
