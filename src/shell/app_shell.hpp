#pragma once
// What the start-up and the window rules need of a desktop shell: the main window's requests (callable
// from any thread; the shell carries them to its event loop), the tray, the folders and the exit. The
// GTK host implements it for the program and a recording window implements it for tests.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/host.hpp"
#include "core/result.hpp"

namespace tw {

class AppWindow {
 public:
  virtual ~AppWindow() = default;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status set_fullscreen(bool fullscreen) = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_fullscreen() = 0;
};

struct TrayItem {
  std::string id;
  std::string text;
};

class AppShell : public Host {
 public:
  // The webview window labelled `main`, or null.
  virtual std::shared_ptr<AppWindow> main_window() = 0;
  virtual Result<std::filesystem::path> resource_dir() = 0;
  virtual Result<std::filesystem::path> app_data_dir() = 0;
  // Builds the tray icon (default window icon, tooltip, menu); `on_menu` gets the chosen item's id on
  // the event-loop thread.
  virtual Status build_tray(const std::vector<TrayItem>& items, std::string_view tooltip,
                            std::function<void(std::string_view id)> on_menu) = 0;
  // Once set, a close request of the main window is prevented and `handler` runs on the event loop.
  virtual void on_main_window_close(std::function<void()> handler) = 0;
  // Asks the event loop to end with `code`; an error when the request cannot be delivered.
  virtual Status request_exit(int code) = 0;

  // Host: brings the main window to the front (the shared rule, see window_rules.hpp).
  void show_main_window() override;
};

}  // namespace tw
