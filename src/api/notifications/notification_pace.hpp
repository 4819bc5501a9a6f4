#pragma once
// The pace of the system notifications push messages show. A service that sends a flood of new
// messages would otherwise put hundreds a second on the user's screen: a burst of kNotificationBurst
// is shown, then one more each kNotificationInterval; the messages past that are counted, and one
// summary of them ("N more notifications") is shown when the next is allowed. Titles and bodies are
// cut to a length a notification can show. The page still hears of every message.
#include <chrono>
#include <cstddef>
#include <string_view>

namespace tw::api::notifications {

inline constexpr std::size_t kNotificationBurst = 5;
inline constexpr std::chrono::milliseconds kNotificationInterval{std::chrono::seconds(12)};
inline constexpr std::size_t kShownTitleCharacters = 256;
inline constexpr std::size_t kShownBodyCharacters = 1024;

using PaceClock = std::chrono::steady_clock;

// The allowance of notifications and the messages held back; plain, so that it is tested with times
// of its own.
struct NotificationPace {
  std::size_t allowance = kNotificationBurst;
  PaceClock::time_point refilled{};  // when the allowance last grew (or was found full)
  std::size_t held = 0;
};

enum class PaceStep {
  Show,
  HoldAndSummariseLater,  // the first held back: a summary is due at summary_due
  Hold,                   // counted into the summary already due
};

// For one message arriving at `now`.
PaceStep pace_notification(NotificationPace& pace, PaceClock::time_point now, PaceClock::duration interval);
// When the next notification is allowed, once the allowance is spent.
PaceClock::time_point summary_due(const NotificationPace& pace, PaceClock::duration interval);
// At the summary: the number held back, which it spends one notification on.
std::size_t take_held(NotificationPace& pace, PaceClock::time_point now, PaceClock::duration interval);

// Shows a push message's system notification at the process's one pace, or counts it into the summary.
// Blocks for the round trip to the notification server when it shows one: call it from blocking work.
void show_paced_notification(std::string_view title, std::string_view body);

// Test seam: a fresh pace with that interval; a summary due under the old one is not shown.
void reset_notification_pace_for_test(std::chrono::milliseconds interval = kNotificationInterval);

}  // namespace tw::api::notifications
