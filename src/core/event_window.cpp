#include "core/event_window.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>

#include "core/command.hpp"
#include "core/freed_memory.hpp"
#include "core/host.hpp"
#include "core/shared_budget.hpp"
#include "core/wire_json.hpp"
#include "json/json.hpp"

namespace tw {

// Every sender's counts, under one lock: a sender waits on what any other gives back. The budget
// counts events on their way and records held.
struct EventLedger : SharedBudget {
  EventLedger() : SharedBudget(kMaxAllEventsBytes) {}
  std::size_t events = 0;  // events on their way, of every sender
  std::size_t handing_on = 0;  // senders making events of what they hold past the budget
  std::set<std::uint64_t> waiting;  // the senders that wait, by when they began to
  std::uint64_t next_ticket = 0;
  std::uint64_t page = 0;  // how many pages have left
};

namespace {

EventLedger& ledger() {
  static auto* shared = new EventLedger;  // never destroyed: events on their way may outlive main
  return *shared;
}

}  // namespace

struct EventWindow::State {
  std::size_t max_events, max_bytes;
  std::optional<std::uint64_t> page;  // the page it belongs to; none: no page in particular
  // Under the ledger's lock:
  std::size_t events = 0, bytes = 0;    // its events on their way, and what they cost
  std::size_t held = 0;                 // what it holds besides
  bool handing_on = false;              // it makes events of what it holds, let past the budget
  std::optional<std::uint64_t> ticket;  // since when it waits; kept until one of its events goes

  bool left(const EventLedger& l) const { return page && *page != l.page; }

  enum class Room : std::uint8_t {
    Event,   // the room is taken for an event and the sender's wait is over
    Wait,    // the sender is only let on
    Grow,    // the sender is let on, and what it may add is counted as held
    HandOn,  // the sender makes events of what it holds
  };

  // Waits until `cost` more may be counted; false once the page has left. An event draws first on
  // what the sender holds, which the budget counts already (what a reader counted before it built the
  // event). Room to grow is counted under the same lock it was found under, so senders let on at
  // once cannot together go past the budget. Past the budget only the sender that has waited longest
  // goes, once nothing is on its way and no other sender is making events past it. A sender handing
  // on counts as making events of what it holds from the moment it is let on, under the same lock, so
  // no second sender is let past the budget beside it.
  bool take_room(std::size_t cost, Room room) {
    const bool take = room == Room::Event;
    EventLedger& l = ledger();
    std::unique_lock lock(l.mutex);
    auto drawn = [&] { return take ? std::min(held, cost) : 0; };
    // Its own window counts only its events; what it holds is the budget's alone.
    const std::size_t own_cost = take ? cost : 1;
    auto may_go = [&] {
      if (left(l)) return true;
      bool own = events == 0 || (events < max_events && bytes + own_cost <= max_bytes);
      if (!own) return false;
      if (l.bytes - drawn() + cost <= l.budget) return true;
      if (!ticket) {
        ticket = l.next_ticket++;
        l.waiting.insert(*ticket);
      }
      return l.events == 0 && l.handing_on == (handing_on ? 1 : 0) && *l.waiting.begin() == *ticket;
    };
    l.changed.wait(lock, may_go);
    if (left(l) || take) {
      end_wait(l);
      if (left(l)) return false;
      std::size_t from_held = drawn();
      held -= from_held;
      l.bytes -= from_held;
      ++events;
      bytes += cost;
      ++l.events;
      l.bytes += cost;
    }
    if (room == Room::Grow) {
      held += cost;
      l.bytes += cost;
    }
    if (room == Room::HandOn && !handing_on) {
      handing_on = true;
      ++l.handing_on;
    }
    return true;
  }

  void give_back(std::size_t cost) {
    EventLedger& l = ledger();
    l.update([&] {
      --events;
      bytes -= cost;
      --l.events;
      l.bytes -= cost;
    });
  }

  void set_held(std::size_t now) {
    EventLedger& l = ledger();
    l.update([&] {
      l.bytes = l.bytes - held + now;
      held = now;
      if (handing_on) --l.handing_on;
      handing_on = false;
    });
  }

  void let_go(std::size_t bytes) {
    EventLedger& l = ledger();
    l.update([&] {
      std::size_t freed = std::min(bytes, held);
      held -= freed;
      l.bytes -= freed;
    });
  }

  // Counts `now` as held, then waits for room as before a read; once let on, it is making events of
  // what it holds until it next says what it holds.
  bool hold_to_hand_on(std::size_t now) {
    set_held(now);
    return take_room(1, Room::HandOn);
  }

  // Another sender may be the longest waiting now.
  void end_wait(EventLedger& l) {
    if (!ticket) return;
    l.waiting.erase(*ticket);
    ticket.reset();
    l.changed.notify_all();
  }
};

namespace {

// The room one event takes, given back when the host lets go of it.
struct Share {
  std::shared_ptr<EventWindow::State> state;
  std::size_t cost;
  ~Share() {
    state->give_back(cost);
    freed_in_bulk(cost);
  }
};

std::optional<std::uint64_t> page_now(PageBound bound) {
  if (bound == PageBound::No) return std::nullopt;
  EventLedger& l = ledger();
  std::lock_guard lock(l.mutex);
  return l.page;
}

}  // namespace

EventWindow::EventWindow(PageBound page_bound, std::size_t max_events, std::size_t max_bytes)
    : state_(std::make_shared<State>(max_events, max_bytes, page_now(page_bound))) {}

EventWindow::~EventWindow() {
  state_->set_held(0);
  EventLedger& l = ledger();
  std::lock_guard lock(l.mutex);
  state_->end_wait(l);
}

bool EventWindow::heard(std::string_view event) {
  Host* host = current_host();
  return host && host->listens_to(event);
}

void EventWindow::emit(std::string_view event, nlohmann::json payload) {
  if (!heard(event)) return;
  JsonText text{wire_json(payload)};
  std::size_t cost = text.text.size() + json_footprint(payload);
  payload = nullptr;  // only the text travels on
  if (!state_->take_room(cost, State::Room::Event)) return;
  auto share = std::make_shared<const Share>(state_, cost);
  // Asked again: the host may have changed while this sender waited.
  if (Host* host = current_host()) host->emit_text_held(event, std::move(text), std::move(share));
}

bool EventWindow::wait_for_room(std::size_t growth) {
  return growth == 0 ? state_->take_room(1, State::Room::Wait) : state_->take_room(growth, State::Room::Grow);
}

void EventWindow::hold(std::size_t bytes) { state_->set_held(bytes); }

bool EventWindow::hand_on(std::size_t bytes) { return state_->hold_to_hand_on(bytes); }

void EventWindow::let_go(std::size_t bytes) { state_->let_go(bytes); }

void page_left() {
  EventLedger& l = ledger();
  l.update([&] { ++l.page; });
}

void set_event_budget_for_test(std::optional<std::size_t> bytes) {
  EventLedger& l = ledger();
  l.update([&] { l.budget = bytes.value_or(kMaxAllEventsBytes); });
}

std::size_t event_budget_counted_for_test() {
  EventLedger& l = ledger();
  std::lock_guard lock(l.mutex);
  return l.bytes;
}

}  // namespace tw
