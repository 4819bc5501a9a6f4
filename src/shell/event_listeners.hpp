#pragma once
// The page listeners of every web view, by event name: `plugin:event|listen` adds one, `unlisten`
// removes it, and a host's emit delivers the event to each listener's page callback.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct EventListener {
  std::string event;
  std::string webview;
  std::uint64_t handler = 0;  // the page-side callback id
  std::uint64_t id = 0;       // the listener id answered to the page
};

class EventListeners {
 public:
  std::uint64_t listen(std::string event, std::string webview, std::uint64_t handler);
  void unlisten(std::string_view event, std::uint64_t id);
  // Drops every listener of a web view (its page is being replaced).
  void forget_webview(std::string_view webview);
  // The listeners of `event` in web view `webview`.
  std::vector<EventListener> targets(std::string_view event, std::string_view webview) const;

 private:
  mutable std::mutex mutex_;
  std::vector<EventListener> listeners_;
  std::uint64_t next_id_ = 1;
};

}  // namespace tw
