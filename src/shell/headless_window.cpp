/*
 * Keeps window and tray state in memory in place of a real desktop. Each AppWindow call works on
 * the flags under the window's mutex and appends its name to one request log, while minimize() and
 * the plain getters leave no entry. The shell stores what the program registers or asks for under
 * a mutex of its own. A test then plays the user: choose_tray_item and close_main_window run the
 * stored handlers on the host's loop and return when they are done.
 */
#include "shell/headless_window.hpp"

#include <future>

namespace tw {

// Takes no lock: callers already hold mutex_, and locking it again here would deadlock.
Status HeadlessWindow::record(const std::string& request) {
  requests_.push_back(request);
  return {};
}

Status HeadlessWindow::show() {
  std::lock_guard lock(mutex_);
  visible_ = true;
  return record("show");
}

Status HeadlessWindow::hide() {
  std::lock_guard lock(mutex_);
  visible_ = false;
  focused_ = false;
  return record("hide");
}

Status HeadlessWindow::unminimize() {
  std::lock_guard lock(mutex_);
  minimized_ = false;
  return record("unminimize");
}

Status HeadlessWindow::set_focus() {
  std::lock_guard lock(mutex_);
  // A hidden window can't take focus: the call is logged and succeeds, but focused_ ends up false.
  focused_ = visible_;
  return record("set_focus");
}

Status HeadlessWindow::set_fullscreen(bool fullscreen) {
  std::lock_guard lock(mutex_);
  if (fullscreen) {
    fullscreen_ = true;
    leaves_fullscreen_at_.reset();
  } else {
    // Leaving is only scheduled. With a delay of 200 ms the first is_fullscreen() call at least
    // 200 ms from now clears the flag; set_fullscreen(true) before that cancels the exit.
    leaves_fullscreen_at_ = std::chrono::steady_clock::now() + exit_delay_;
  }
  return record(fullscreen ? "set_fullscreen(true)" : "set_fullscreen(false)");
}

Result<bool> HeadlessWindow::is_visible() {
  std::lock_guard lock(mutex_);
  record("is_visible");
  return visible_;
}

Result<bool> HeadlessWindow::is_fullscreen() {
  std::lock_guard lock(mutex_);
  if (leaves_fullscreen_at_ && std::chrono::steady_clock::now() >= *leaves_fullscreen_at_) {
    fullscreen_ = false;
    leaves_fullscreen_at_.reset();
  }
  record("is_fullscreen");
  return fullscreen_;
}

void HeadlessWindow::set_fullscreen_exit_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  exit_delay_ = delay;
}

void HeadlessWindow::minimize() {
  std::lock_guard lock(mutex_);
  minimized_ = true;
  focused_ = false;
}

std::vector<std::string> HeadlessWindow::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}
bool HeadlessWindow::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}
bool HeadlessWindow::minimized() const {
  std::lock_guard lock(mutex_);
  return minimized_;
}
bool HeadlessWindow::focused() const {
  std::lock_guard lock(mutex_);
  return focused_;
}

HeadlessShell::HeadlessShell(HeadlessHost& host, std::shared_ptr<HeadlessWindow> window)
    : host_(host), window_(std::move(window)) {}

void HeadlessShell::emit_text(std::string_view event, const JsonText& payload) { host_.emit_text(event, payload); }

Status HeadlessShell::build_tray(const std::vector<TrayItem>& items, std::string_view tooltip,
                                 std::function<void(std::string_view)> on_menu) {
  if (tray_error) return fail(*tray_error);
  std::lock_guard lock(mutex_);
  tray_items_ = items;
  tooltip_ = tooltip;
  on_menu_ = std::move(on_menu);
  return {};
}

void HeadlessShell::on_main_window_close(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  close_handler_ = std::move(handler);
}

Status HeadlessShell::request_exit(int code) {
  if (exit_undeliverable) return fail("the event loop is gone");
  std::lock_guard lock(mutex_);
  exits_.push_back(code);
  return {};
}

// Blocks until fn has run, which is why the lambda may capture locals by reference. Must not be
// called on the loop thread, which would wait for a job that only it can run.
void HeadlessShell::on_loop(const std::function<void()>& fn) {
  std::promise<void> done;
  host_.post([&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

void HeadlessShell::choose_tray_item(const std::string& id) {
  std::function<void(std::string_view)> on_menu;
  {
    // Copied out so that the handler runs without the lock and may itself call build_tray or
    // request_exit, which take mutex_.
    std::lock_guard lock(mutex_);
    on_menu = on_menu_;
  }
  if (on_menu) on_loop([&] { on_menu(id); });
}

bool HeadlessShell::close_main_window() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    handler = close_handler_;
  }
  // Without a handler nothing prevents the close; with one the answer is true, whatever the
  // handler does.
  if (!handler) return false;
  on_loop(handler);
  return true;
}

std::vector<TrayItem> HeadlessShell::tray_items() const {
  std::lock_guard lock(mutex_);
  return tray_items_;
}
std::string HeadlessShell::tray_tooltip() const {
  std::lock_guard lock(mutex_);
  return tooltip_;
}
std::vector<int> HeadlessShell::exit_requests() const {
  std::lock_guard lock(mutex_);
  return exits_;
}

}  // namespace tw
