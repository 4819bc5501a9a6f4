#pragma once
// The windows and web views commands drive, as they see them: found by label, built, shown, moved and
// closed on the window event-loop thread. The desktop host implements it with GTK; tests and tools
// install a recording stand-in. Commands never reach GTK directly.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tw {

// A rectangle in logical units of a window's content area.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

// A top-level window with one web view. `init_script` runs at the start of every document of the
// main frame, in a private script world together with the event bridge.
struct WindowSpec {
  std::string label;
  std::string url;
  std::string title;
  double width = 0, height = 0;  // inner size, logical units
  bool hidden = false;
  std::string init_script;
  std::function<void()> on_destroyed;  // the window is gone, whoever closed it
};

// A web view placed inside a window. It shows pages only: no bridge, no windows of its own, no
// downloads. Its handlers run on the window event-loop thread.
struct ChildViewSpec {
  std::string label;
  std::string parent;
  std::string url;
  Rect bounds;
  std::function<bool(const std::string& url)> allow_navigation;
  std::function<void(const std::string& url)> on_new_window;    // once per request; the request is refused
  std::function<void(bool finished, const std::string& url)> on_load;  // started, then finished
  std::function<void(const std::string& title)> on_title;
};

// Handles an event a page emitted; `source` is the label of the page's window.
using NativeListener = std::function<void(const std::string& source, const nlohmann::json& payload)>;

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  // Hands `task` to the window event-loop thread; `run_and_wait` also waits for it to finish.
  virtual Status run(std::function<void()> task) = 0;
  virtual Status run_and_wait(const std::function<void()>& task) = 0;

  // Windows and child views alike, by label.
  virtual bool exists(std::string_view label) = 0;
  virtual Status build_window(WindowSpec spec) = 0;
  virtual Status create_child_view(ChildViewSpec spec) = 0;
  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  virtual Status focus(std::string_view label) = 0;
  virtual Status close(std::string_view label) = 0;
  virtual Status set_title(std::string_view label, std::string_view title) = 0;
  virtual Status set_bounds(std::string_view label, Rect bounds) = 0;
  virtual Status navigate(std::string_view label, std::string_view url) = 0;
  virtual Status reload(std::string_view label) = 0;
  virtual Status run_script(std::string_view label, std::string_view script) = 0;
  virtual Result<std::string> current_url(std::string_view label) = 0;
  // Pixels per logical unit of a window; none when it cannot be read.
  virtual std::optional<double> scale_factor(std::string_view label) = 0;

  // Native listeners of page-emitted events, application-wide.
  std::uint64_t listen(std::string event, NativeListener listener);
  void unlisten(std::uint64_t id);
  // Hands an event a page in window `source` emitted to every native listener of its name.
  void deliver(std::string_view event, const std::string& source, const nlohmann::json& payload);

 private:
  struct Entry {
    std::string event;
    NativeListener listener;
  };
  std::mutex listeners_mutex_;
  std::map<std::uint64_t, Entry> listeners_;
  std::uint64_t next_id_ = 1;
};

// Installs the process's window shell (null: none; the web commands then find no window).
void set_window_shell(WindowShell* shell);
WindowShell* current_window_shell();

}  // namespace tw
