#include "api/notifications/pending_poll.hpp"
#include "api/notifications/permission_commands.hpp"
#include "core/host.hpp"
#include "core/runtime.hpp"
#include "json/json.hpp"

namespace tw::api::notifications {

Result<nlohmann::json> notifications_permission(const Args&) {
  return std::string(permission_text(notification_permission()));
}

// Once granted, the pending messages are presented before the answer; the poll's outcome, failure
// included, does not change it.
Result<nlohmann::json> notifications_request_permission(const Args&) {
  auto state = request_notification_permission();
  if (!state) return fail(std::move(state.error()));
  if (*state == NotificationPermission::Granted)
    (void)run_task<std::uint64_t>([] { return poll_pending_notifications(); });
  return std::string(permission_text(*state));
}

Result<nlohmann::json> notifications_poll_now(const Args&) {
  auto count = poll_pending_notifications();
  if (!count) return fail(std::move(count.error()));
  return *count;
}

}  // namespace tw::api::notifications
