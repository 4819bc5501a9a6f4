#pragma once
// The study service's push message, as the pending poll and the push socket deliver it, and how one is
// presented: at most once per id, as a system notification and the page event `notification:new`
// with a route into the page; a dismiss instruction becomes `notification:dismiss` instead.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/event_window.hpp"
#include "core/result.hpp"
#include "json/json.hpp"

namespace tw::json {
class In;
}

namespace tw::api::notifications {

struct PushMessage {
  std::int64_t id = 0;
  std::string title;
  std::string body;
  std::optional<nlohmann::json> data;  // none: absent or null
};

// Strict: an object with `id` (i64), `title`, `body` and optional `data`; other members skipped, a
// repeated member refused.
void read_push_message(json::In& in, PushMessage& message);
Result<PushMessage> parse_push_message(std::string_view text);

// Records the id among the last 512 presented; false when it is there already (it keeps its place).
bool note_message_seen(std::int64_t id);
// Test seam: every id counts as new again.
void forget_seen_push_ids_for_test();

// The `notification:dismiss` payload when `value` is an object whose `kind` is "dismiss".
std::optional<nlohmann::json> dismiss_instruction(const nlohmann::json& value);

// dismiss → seen → show (at the pace of notification_pace.hpp) → emit. Failures to show or to emit
// are dropped; nothing is logged. May block on the notification server, and waits while the page is
// behind (notification_events): call it from blocking work.
void present_push_message(const PushMessage& message);

// The one window the notification events leave through, from the push socket and the pending poll:
// while the page has not taken enough of them, their sender waits, and the socket is not read.
EventWindow& notification_events();

}  // namespace tw::api::notifications
