/*
 * Keeps page listeners in one mutex-guarded list, in registration order, and filters it by event
 * and web view on request.
 */
#include "shell/event_listeners.hpp"

#include <algorithm>

namespace tw {

std::uint64_t EventListeners::listen(std::string event, std::string webview, std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_id_++;
  listeners_.push_back({std::move(event), std::move(webview), handler, id});
  return id;
}

void EventListeners::unlisten(std::string_view event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  // Both id and event must match; an unknown pair changes nothing.
  std::erase_if(listeners_, [&](const EventListener& l) { return l.id == id && l.event == event; });
}

void EventListeners::forget_webview(std::string_view webview) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const EventListener& l) { return l.webview == webview; });
}

std::vector<EventListener> EventListeners::targets(std::string_view event, std::string_view webview) const {
  std::lock_guard lock(mutex_);
  // Returns copies, so the caller can deliver without the lock while listeners come and go.
  std::vector<EventListener> out;
  for (const auto& l : listeners_)
    if (l.event == event && l.webview == webview) out.push_back(l);
  return out;
}

}  // namespace tw
