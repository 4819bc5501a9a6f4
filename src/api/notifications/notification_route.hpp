#pragma once
// Where in the page a push message leads, read from its `data`.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace tw::api::notifications {

// The page route for the message's `data`, by its `kind`; none when no route fits.
std::optional<std::string> notification_route(const nlohmann::json& data);
// `notificationId` as text: a non-empty string as it is, a number as its JSON text.
std::optional<std::string> notification_id_text(const nlohmann::json& data);

}  // namespace tw::api::notifications
