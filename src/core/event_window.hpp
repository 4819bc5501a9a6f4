#pragma once
// Backpressure for senders of many events, such as an event stream or a socket's reader. Two limits
// hold a sender back, and while either is reached it waits:
// - its own window: `max_events` of its events, or `max_bytes` of what they cost, on their way to the
//   page and not yet taken by it;
// - one budget that all senders share (kMaxAllEventsBytes): what the host holds for every sender's events
//   on their way (each event's wire text, and what the value it was written from took, which stands
//   for the copies its delivery makes) and for the records readers are still building or handing
//   on (`hold`).
// A sender that reads its events off a connection then stops reading, and the peer is slowed down by
// the connection itself. Its events still leave in order and none is dropped, but for those the page
// does not listen to (`heard`), which are not even written. One always goes when
// none of the sender's is on its way and the budget has room, however large it is; and when nothing
// at all is on its way, the sender that has waited longest goes on even past the budget, so records
// held by readers never stall everyone.
//
// A sender may belong to the page shown when it began (`PageBound::Yes`): once that page has left
// (page_left), its waits end, `wait_for_room` answers false and its events are dropped.
//
// Wait only where the host's loop can go on without the waiting thread (a blocking-pool job), never
// on that loop itself.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "core/json_footprint.hpp"

namespace tw {

// One sender's window, by default.
inline constexpr std::size_t kMaxSenderEventsWaiting = 64;
inline constexpr std::size_t kMaxSenderBytesWaiting = std::size_t{4} << 20;
// The budget of all senders together.
inline constexpr std::size_t kMaxAllEventsBytes = std::size_t{64} << 20;

enum class PageBound : bool { No, Yes };

class EventWindow {
 public:
  explicit EventWindow(PageBound page_bound = PageBound::No, std::size_t max_events = kMaxSenderEventsWaiting,
                       std::size_t max_bytes = kMaxSenderBytesWaiting);
  // Gives back what the sender held; its events on their way stay counted until the page takes them.
  ~EventWindow();
  EventWindow(const EventWindow&) = delete;
  EventWindow& operator=(const EventWindow&) = delete;

  // Writes the payload's wire text and lets go of the value, waits for room, then emits through the
  // installed host. Dropped unwritten when no host is installed or the page does not listen to the
  // event, and dropped when the sender's page has left.
  void emit(std::string_view event, nlohmann::json payload);
  // Whether `event` would reach the page now (a host is installed and the page listens to it): when
  // not, a sender need not make it.
  static bool heard(std::string_view event);
  // Waits until the sender may take on more (read on); false once its page has left. With `growth`,
  // the most that taking it on may add to what it holds has to fit too, and is counted as held from
  // the moment it is let on, under the same lock, until it next says what it holds: senders let on
  // together cannot go past the budget by what they add.
  bool wait_for_room(std::size_t growth = 0);
  // What the sender holds besides its events (the record it is reading), counted in the shared budget
  // from now on in place of what it held before. Never waits.
  void hold(std::size_t bytes);
  // As hold, for what the sender is about to make events of (a finished record, and the most its
  // events may take), then waits for room as wait_for_room does; false once its page has left. Its
  // next events draw on what it holds first, so what was counted for them before they were built is
  // not counted twice; until it next calls hold, no other sender goes past the budget.
  bool hand_on(std::size_t bytes);
  // What the sender holds has shrunk by `bytes` (a record it has read and freed while handing it on):
  // counted no more, while it goes on handing on.
  void let_go(std::size_t bytes);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The page shown has left (a reload or a navigation): senders bound to it end.
void page_left();

// Test seam: another budget of all senders (none: kMaxAllEventsBytes again).
void set_event_budget_for_test(std::optional<std::size_t> bytes);
// Test seam: how much of the budget of all senders is counted now.
std::size_t event_budget_counted_for_test();

}  // namespace tw
