#include "core/event_window.hpp"

#include <condition_variable>
#include <mutex>

#include "core/command.hpp"
#include "core/host.hpp"
#include "core/wire_json.hpp"

namespace tw {

struct EventWindow::State {
  std::size_t max_events, max_bytes;
  std::mutex mutex;
  std::condition_variable room;
  std::size_t events = 0, bytes = 0;  // on their way to the page

  void take_room(std::size_t size) {
    std::unique_lock lock(mutex);
    room.wait(lock, [&] { return events == 0 || (events < max_events && bytes + size <= max_bytes); });
    ++events;
    bytes += size;
  }
  void give_back(std::size_t size) {
    {
      std::lock_guard lock(mutex);
      --events;
      bytes -= size;
    }
    room.notify_one();
  }
};

namespace {

// The room one event takes, given back when the host lets go of it.
struct Share {
  std::shared_ptr<EventWindow::State> state;
  std::size_t bytes;
  ~Share() { state->give_back(bytes); }
};

}  // namespace

EventWindow::EventWindow(std::size_t max_events, std::size_t max_bytes)
    : state_(std::make_shared<State>(max_events, max_bytes)) {}

void EventWindow::emit(std::string_view event, const nlohmann::json& payload) {
  if (!current_host()) return;
  JsonText text{wire_json(payload)};
  std::size_t size = text.text.size();
  state_->take_room(size);
  auto share = std::make_shared<const Share>(state_, size);
  // Asked again: the host may have changed while this sender waited.
  if (Host* host = current_host()) host->emit_text_held(event, text, std::move(share));
}

}  // namespace tw
