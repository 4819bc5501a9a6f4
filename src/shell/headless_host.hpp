#pragma once
// The host without a window, for tests and tools: it runs calls on its own loop thread (as the desktop
// shell runs them on the GTK thread) and records what the program emits.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/host.hpp"
#include "shell/dispatcher.hpp"
#include "shell/permission_check.hpp"

namespace tw {

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
  std::string payload_text;  // as emitted: an ordered record keeps its key order here
};

class HeadlessHost : public Host {
 public:
  HeadlessHost();
  ~HeadlessHost() override;

  void emit_text(std::string_view event, const JsonText& payload) override;
  void show_main_window() override;

  // Delivers a call as a page at `page_url` in the call's webview and window would: it passes the
  // permission check, then reaches the dispatcher. The reply arrives through `call.resolve`, on any
  // thread.
  void invoke(Call call, std::string page_url = std::string(kStartPageUrl));
  // Invokes and waits for the reply; by default as the main window's start page.
  Reply call(std::string command, nlohmann::json args = nlohmann::json::object(), CallOrigin origin = {});

  // Runs `fn` on the loop thread.
  void post(std::function<void()> fn);

  std::vector<RecordedEvent> events() const;
  int show_count() const;
  // Called for each event as it is emitted (from the emitting thread).
  void set_event_listener(std::function<void(const RecordedEvent&)> listener);

 private:
  void loop();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<RecordedEvent> events_;
  std::function<void(const RecordedEvent&)> listener_;
  int shows_ = 0;
  std::thread thread_;
};

}  // namespace tw
