#pragma once
// System notifications through the freedesktop notification service (libnotify): a title and a body,
// with no action, icon or hint of ours, so nothing happens on a click.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tw::platform {

// Shows one notification; blocks for the round trip to the notification server. The body is escaped
// when the server reads markup in bodies, so it shows as the text given.
Status show_system_notification(std::string_view title, std::string_view body);

}  // namespace tw::platform
