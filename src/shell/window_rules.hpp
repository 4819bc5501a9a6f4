#pragma once
// The main window's behaviour shared by every shell: bring to front, close-to-tray (leaving fullscreen
// first), the start-up watchdog and the tray menu.
#include <chrono>
#include <memory>
#include <string_view>

#include "shell/app_shell.hpp"

namespace tw {

struct WindowTimings {
  std::chrono::milliseconds fullscreen_poll{50};
  int fullscreen_polls = 40;
  std::chrono::milliseconds hide_settle{250};
  std::chrono::milliseconds watchdog{4000};
};

// Show, leave minimised, take focus; failures ignored, nothing without a main window.
void show_main_window(AppShell& app);

// The close request of the main window (already prevented by the shell): hide, or leave fullscreen and
// hide from a detached thread once the window reports it left.
void on_main_window_close(const std::shared_ptr<AppWindow>& window, const WindowTimings& timings = {});
void hide_after_fullscreen_exit(const std::shared_ptr<AppWindow>& window, const WindowTimings& timings);

// Runs on its own thread: shows and focuses the window if it is still hidden after the watchdog delay.
void show_main_window_if_hidden(const std::shared_ptr<AppWindow>& window, const WindowTimings& timings);

// "show" brings the main window back; "quit" ends the loop with 0 (or the process, when the request
// cannot be delivered); any other id does nothing.
void on_tray_menu_event(AppShell& app, std::string_view id);

}  // namespace tw
