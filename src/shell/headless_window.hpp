#pragma once
// A shell without a window system for tests and tools: a main window that keeps its state (visible,
// minimised, focused, fullscreen) and logs each request, a recorded tray and recorded exit requests.
// Events go to a HeadlessHost, which records them and runs tray selections on its loop thread.
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_shell.hpp"
#include "shell/headless_host.hpp"

namespace tw {

class HeadlessWindow : public AppWindow {
 public:
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;
  Status set_fullscreen(bool fullscreen) override;
  Result<bool> is_visible() override;
  Result<bool> is_fullscreen() override;

  // A window manager takes this long to leave fullscreen; until then the window still reports it.
  void set_fullscreen_exit_delay(std::chrono::milliseconds delay);
  void minimize();
  std::vector<std::string> requests() const;
  bool visible() const;
  bool minimized() const;
  bool focused() const;

 private:
  Status record(const std::string& request);
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  bool visible_ = false, minimized_ = false, focused_ = false, fullscreen_ = false;
  std::chrono::milliseconds exit_delay_{0};
  std::optional<std::chrono::steady_clock::time_point> leaves_fullscreen_at_;
};

class HeadlessShell : public AppShell {
 public:
  explicit HeadlessShell(HeadlessHost& host, std::shared_ptr<HeadlessWindow> window = std::make_shared<HeadlessWindow>());

  void emit_text(std::string_view event, const JsonText& payload) override;
  std::optional<std::string> save_file_dialog(const SaveDialogRequest& request) override {
    return host_.save_file_dialog(request);
  }
  Result<std::optional<std::filesystem::path>> pick_folder(const std::optional<std::filesystem::path>& start) override {
    return host_.pick_folder(start);
  }
  Status show_notification(std::string_view title, std::string_view body) override {
    return host_.show_notification(title, body);
  }
  NotificationPermission notification_permission() override { return host_.notification_permission(); }
  Result<NotificationPermission> request_notification_permission() override {
    return host_.request_notification_permission();
  }
  Status queue_raster_post(std::string_view webview, RasterBufferPost post) override {
    return host_.queue_raster_post(webview, std::move(post));
  }
  std::shared_ptr<AppWindow> main_window() override { return window_; }
  Result<std::filesystem::path> resource_dir() override { return resource_dir_; }
  Result<std::filesystem::path> app_data_dir() override { return app_data_dir_; }
  Status build_tray(const std::vector<TrayItem>& items, std::string_view tooltip,
                    std::function<void(std::string_view)> on_menu) override;
  void on_main_window_close(std::function<void()> handler) override;
  Status request_exit(int code) override;

  // Configuration.
  Result<std::filesystem::path> resource_dir_ = fail("no resource folder");
  Result<std::filesystem::path> app_data_dir_ = fail("no app data folder");
  std::optional<std::string> tray_error;  // build_tray fails with it
  bool exit_undeliverable = false;        // request_exit fails

  // Acting as the user, on the host's loop thread; waits until handled.
  void choose_tray_item(const std::string& id);
  // Answers whether the close was prevented.
  bool close_main_window();

  std::vector<TrayItem> tray_items() const;
  std::string tray_tooltip() const;
  std::vector<int> exit_requests() const;

 private:
  void on_loop(const std::function<void()>& fn);
  HeadlessHost& host_;
  std::shared_ptr<HeadlessWindow> window_;
  mutable std::mutex mutex_;
  std::vector<TrayItem> tray_items_;
  std::string tooltip_;
  std::function<void(std::string_view)> on_menu_;
  std::function<void()> close_handler_;
  std::vector<int> exits_;
};

}  // namespace tw
