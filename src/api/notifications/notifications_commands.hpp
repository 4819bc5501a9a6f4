#pragma once
// The notification commands that pass straight to the study service: the daily question, notification
// and e-mail preferences, the notification centre (inbox, read, delete, tracking), reminders the
// service schedules, topic subscriptions, and the notification permission with the poll on demand.
#include <span>

#include "core/command.hpp"

namespace tw::api::notifications {

std::span<const CommandDef> notifications_commands();

}  // namespace tw::api::notifications
