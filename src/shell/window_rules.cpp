/*
 * Shows, hides and closes the main window through the `AppWindow` interface. Closing hides it at
 * once, except from fullscreen, where a detached thread holding its own window pointer waits and
 * then hides it. Tray events reuse the same show routine or request the exit.
 */
#include "shell/window_rules.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tw {

// The qualifier is needed because the member's name hides the free function.
void AppShell::show_main_window() { tw::show_main_window(*this); }

void show_main_window(AppShell& app) {
  auto window = app.main_window();
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

void hide_after_fullscreen_exit(const std::shared_ptr<AppWindow>& window, const WindowTimings& timings) {
  // The defaults allow 40 polls of 50 ms, about 2 s; the window is then hidden even if it still
  // reports fullscreen.
  for (int i = 0; i < timings.fullscreen_polls; ++i) {
    auto fullscreen = window->is_fullscreen();
    if (!fullscreen || !*fullscreen) break;
    std::this_thread::sleep_for(timings.fullscreen_poll);
  }
  std::this_thread::sleep_for(timings.hide_settle);
  (void)window->hide();
}

void on_main_window_close(const std::shared_ptr<AppWindow>& window, const WindowTimings& timings) {
  auto fullscreen = window->is_fullscreen();
  if (fullscreen && *fullscreen) {
    (void)window->set_fullscreen(false);
    // The event loop must not wait for the window manager; the hide thread does.
    std::thread([window, timings] { hide_after_fullscreen_exit(window, timings); }).detach();
    return;
  }
  (void)window->hide();
}

void show_main_window_if_hidden(const std::shared_ptr<AppWindow>& window, const WindowTimings& timings) {
  std::this_thread::sleep_for(timings.watchdog);
  auto visible = window->is_visible();
  if (!visible || *visible) return;
  (void)window->show();
  (void)window->set_focus();
}

void on_tray_menu_event(AppShell& app, std::string_view id) {
  if (id == "show") {
    show_main_window(app);
  } else if (id == "quit") {
    if (!app.request_exit(0)) {
      // `_Exit` does not flush stdio, so buffered output is written first.
      std::fflush(nullptr);
      std::_Exit(0);
    }
  }
}

}  // namespace tw
