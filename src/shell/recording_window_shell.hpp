#pragma once
// The window shell without windows, for the headless host: it keeps windows and child views as
// records, logs every request, and lets tests act as the page (emit, follow a link) and as the user
// (close a window). Tasks run at once on the calling thread. It starts with the window `main`.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/window_shell.hpp"

namespace tw {

struct ShellRequest {
  std::string op;     // "build", "create", "show", "hide", "focus", "close", "title", "bounds", ...
  std::string label;
  std::string detail;  // the URL, title, script or bounds the request carried
};

struct RecordedView {
  std::string label;
  bool child = false;
  bool visible = false;
  std::string url;
  std::string title;
  Rect bounds;
  WindowSpec window;    // for windows
  ChildViewSpec embed;  // for child views
  std::vector<std::string> history;
};

class RecordingWindowShell : public WindowShell {
 public:
  RecordingWindowShell();

  Status run(std::function<void()> task) override;
  Status run_and_wait(const std::function<void()>& task) override;
  bool exists(std::string_view label) override;
  Status build_window(WindowSpec spec) override;
  Status create_child_view(ChildViewSpec spec) override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status focus(std::string_view label) override;
  Status close(std::string_view label) override;
  Status set_title(std::string_view label, std::string_view title) override;
  Status set_bounds(std::string_view label, Rect bounds) override;
  Status navigate(std::string_view label, std::string_view url) override;
  Status reload(std::string_view label) override;
  Status run_script(std::string_view label, std::string_view script) override;
  Result<std::string> current_url(std::string_view label) override;
  std::optional<double> scale_factor(std::string_view label) override;

  // ---- the test's side ----
  std::vector<ShellRequest> requests() const;
  std::vector<ShellRequest> requests(std::string_view op) const;
  std::optional<RecordedView> view(std::string_view label) const;
  // The next request of `op` fails with `error`.
  void fail_next(std::string op, std::string error);
  void set_scale(std::optional<double> scale);
  // Called after each window is built, outside the shell's lock.
  void on_build(std::function<void(const WindowSpec&)> hook);
  // The page in window `label`, at its current URL (or `page_url`), emits through the bridge: the
  // permission check decides, then the native listeners hear it.
  Status page_emit(std::string_view label, std::string event, const nlohmann::json& payload,
                   std::optional<std::string> page_url = std::nullopt);
  // The user closes the window (or it is otherwise destroyed).
  void destroy(std::string_view label);
  // The child view's page: follows a link (subject to its navigation handler), asks for a new
  // window, or changes its title.
  bool child_follow(std::string_view label, const std::string& url);
  void child_new_window(std::string_view label, const std::string& url);
  void child_title(std::string_view label, const std::string& title);

 private:
  Status record(std::string op, std::string_view label, std::string detail);
  Status change(std::string op, std::string_view label, std::string detail,
                const std::function<void(RecordedView&)>& apply);
  void child_load(ChildViewSpec handlers, const std::string& url);

  mutable std::mutex mutex_;
  std::vector<ShellRequest> requests_;
  std::map<std::string, RecordedView, std::less<>> views_;
  std::map<std::string, std::string, std::less<>> failures_;
  std::optional<double> scale_ = 1.0;
  std::function<void(const WindowSpec&)> on_build_;
};

}  // namespace tw
