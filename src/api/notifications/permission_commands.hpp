#pragma once
// The commands around the notification permission and the poll on demand; no arguments.
#include <nlohmann/json_fwd.hpp>

#include "core/args.hpp"
#include "core/result.hpp"

namespace tw::api::notifications {

// "granted", "denied" or "prompt", as the host holds it now.
Result<nlohmann::json> notifications_permission(const Args& args);
// The host's answer as that text; once granted, after one poll whose outcome is dropped.
Result<nlohmann::json> notifications_request_permission(const Args& args);
// The poll's count, or its error text.
Result<nlohmann::json> notifications_poll_now(const Args& args);

}  // namespace tw::api::notifications
