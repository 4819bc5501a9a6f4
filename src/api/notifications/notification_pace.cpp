/*
 * Spends an allowance that grows with time on notifications, with one mutex-guarded state for the
 * whole process. A message goes through pace_notification, which lets it be shown or adds it to
 * the held count. The first one held sets a timer; when it fires, the count is taken and shown as
 * one summary. Showing blocks, so it happens outside the lock.
 */
#include "api/notifications/notification_pace.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <fmt/format.h>
#include <memory>
#include <mutex>

#include "core/host.hpp"
#include "core/io_runtime.hpp"
#include "core/runtime.hpp"
#include "core/unicode.hpp"

namespace tw::api::notifications {
namespace {

// Only whole intervals count, and `refilled` moves by just those, so the remainder is kept: with
// allowance 0 at 0 s and a 12 s interval, a call at 30 s gives 2 and sets `refilled` to 24 s. At
// the cap the interval restarts at `now`, as time spent full earns nothing.
void refill(NotificationPace& pace, PaceClock::time_point now, PaceClock::duration interval) {
  auto gained = static_cast<std::size_t>((now - pace.refilled) / interval);
  if (pace.allowance + gained >= kNotificationBurst) {
    pace.allowance = kNotificationBurst;
    pace.refilled = now;
    return;
  }
  pace.allowance += gained;
  pace.refilled += static_cast<PaceClock::duration::rep>(gained) * interval;
}

struct ProcessPace {
  std::mutex mutex;
  NotificationPace pace;
  PaceClock::duration interval = kNotificationInterval;
  std::uint64_t generation = 0;  // a summary due under an earlier one is dropped
};

ProcessPace& process_pace() {
  static auto* pace = new ProcessPace;  // used by detached threads until the process ends
  return *pace;
}

void show_cut(std::string_view title, std::string_view body) {
  // A notification that cannot be shown is dropped: presentation reports no failure.
  (void)show_notification(first_characters(title, kShownTitleCharacters), first_characters(body, kShownBodyCharacters));
}

void show_summary(std::uint64_t generation) {
  auto& process = process_pace();
  std::size_t held;
  {
    std::lock_guard lock(process.mutex);
    // A reset since the timer was set means that the held count belongs to a new pace, which must
    // not be emptied here.
    if (generation != process.generation) return;
    held = take_held(process.pace, PaceClock::now(), process.interval);
  }
  if (held == 0) return;
  show_cut(held == 1 ? std::string("1 more notification") : fmt::format("{} more notifications", held), "");
}

void summarise_at(PaceClock::time_point due, std::uint64_t generation) {
  // The handler holds a reference to the timer, since destroying it would cancel the wait.
  auto timer = std::make_shared<boost::asio::steady_timer>(io_runtime(), due);
  timer->async_wait([timer, generation](const boost::system::error_code& ec) {
    if (!ec) spawn_blocking([generation] { show_summary(generation); });
  });
}

}  // namespace

PaceStep pace_notification(NotificationPace& pace, PaceClock::time_point now, PaceClock::duration interval) {
  refill(pace, now, interval);
  // Once some are held, the rest wait for their summary too, so that it comes before anything newer.
  if (pace.held == 0 && pace.allowance > 0) {
    --pace.allowance;
    return PaceStep::Show;
  }
  return ++pace.held == 1 ? PaceStep::HoldAndSummariseLater : PaceStep::Hold;
}

PaceClock::time_point summary_due(const NotificationPace& pace, PaceClock::duration interval) {
  return pace.refilled + interval;
}

std::size_t take_held(NotificationPace& pace, PaceClock::time_point now, PaceClock::duration interval) {
  refill(pace, now, interval);
  // The test keeps the unsigned allowance from wrapping below zero.
  if (pace.allowance > 0) --pace.allowance;
  std::size_t held = pace.held;
  pace.held = 0;
  return held;
}

void show_paced_notification(std::string_view title, std::string_view body) {
  auto& process = process_pace();
  PaceStep step;
  PaceClock::time_point due;
  std::uint64_t generation;
  {
    std::lock_guard lock(process.mutex);
    step = pace_notification(process.pace, PaceClock::now(), process.interval);
    // Read under the same lock as the step, so that the due time and generation belong to the
    // state that held the message.
    due = summary_due(process.pace, process.interval);
    generation = process.generation;
  }
  if (step == PaceStep::Show) return show_cut(title, body);
  if (step == PaceStep::HoldAndSummariseLater) summarise_at(due, generation);
}

void reset_notification_pace_for_test(std::chrono::milliseconds interval) {
  auto& process = process_pace();
  std::lock_guard lock(process.mutex);
  process.pace = NotificationPace{};
  process.interval = interval;
  ++process.generation;
}

}  // namespace tw::api::notifications
