#pragma once
// The desktop shell on Linux: one GTK 3 window hosting a WebKitGTK web view labelled `main`, the page
// bridge (calls with exactly one reply, events to page listeners), the program's URI schemes and the
// tray. Every request from another thread is carried over to the GTK main thread. The view stays on
// the app's own pages (see navigation_rules.hpp); only its top page reaches the bridge.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/parked_buffers.hpp"
#include "shell/app_shell.hpp"
#include "shell/event_listeners.hpp"
#include "shell/page_calls.hpp"
#include "shell/scheme.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace tw {

class Tray;

// The scheme that serves the application's own pages: twapp://localhost/<path>.
inline constexpr const char* kAppScheme = "twapp";

struct WindowIcon {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // 8-bit RGBA rows, no padding
};

struct DesktopConfig {
  std::string title = "Tarnwell";
  int width = 1100, height = 720, min_width = 900, min_height = 640;
  std::string start_path = "/index.html";
  WindowIcon icon;
  // The application's own pages, by URL path.
  SchemeHandler app_pages;
  // Further schemes (twfile, twraster), registered as secure and CORS-enabled.
  std::map<std::string, SchemeHandler> schemes;
  // The commands pages reach (tests give their own); null: the registered commands.
  const Dispatcher* commands = nullptr;
  // When set, every emitted event is also appended there as one JSON line (diagnostics, process tests).
  std::optional<std::filesystem::path> event_log;
  // Called on the main thread whenever the main web view starts loading a page.
  std::function<void()> on_main_load_started;
};

// Runs `fn` on the GTK main loop (also before a host exists: it runs once the loop does).
void post_to_main_loop(std::function<void()> fn);

// Held by a host while it lives: work queued for it is dropped once it is gone.
using AliveToken = std::weak_ptr<const int>;
void post_while_alive(AliveToken token, std::function<void()> fn);

class DesktopHost : public AppShell {
 public:
  // Needs gtk_init to have run. Creates the context, the hidden main window and loads the start page.
  explicit DesktopHost(DesktopConfig config);
  ~DesktopHost() override;

  // Runs the GTK main loop until an exit is requested; answers the exit code.
  int run();

  // Host
  void emit_text(std::string_view event, const JsonText& payload) override;
  // `held` goes once the page has run the event's delivery (each of its listeners'), or at once when
  // nothing on the page listens to it.
  void emit_text_held(std::string_view event, JsonText payload, std::shared_ptr<const void> held) override;
  // Whether the main view's page listens to `event`; always, while every event is logged.
  bool listens_to(std::string_view event) const override;
  std::optional<std::string> save_file_dialog(const SaveDialogRequest& request) override;
  Result<std::optional<std::filesystem::path>> pick_folder(const std::optional<std::filesystem::path>& start) override;
  // Through the notification server; Linux has no permission to ask for: always granted.
  Status show_notification(std::string_view title, std::string_view body) override;
  NotificationPermission notification_permission() override { return NotificationPermission::Granted; }
  Result<NotificationPermission> request_notification_permission() override { return NotificationPermission::Granted; }
  // The post runs on the GTK main thread; dropped unrun (its channel closed) once the host is gone.
  Status queue_raster_post(std::string_view webview, RasterBufferPost post) override;
  // AppShell
  std::shared_ptr<AppWindow> main_window() override;
  Result<std::filesystem::path> resource_dir() override;
  Result<std::filesystem::path> app_data_dir() override;
  Status build_tray(const std::vector<TrayItem>& items, std::string_view tooltip,
                    std::function<void(std::string_view)> on_menu) override;
  void on_main_window_close(std::function<void()> handler) override;
  Status request_exit(int code) override;

  // Runs `fn` on the GTK main thread (at once when called there).
  void post(std::function<void()> fn);
  // Runs `fn` on the main thread and waits for it (at once when called there).
  void run_on_main(const std::function<void()>& fn);
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  AliveToken alive() const { return alive_; }

  WebKitWebView* web_view() const { return view_; }
  GtkWidget* gtk_window() const { return window_; }
  // The main window's content: the main view, with child views layered over it.
  GtkWidget* overlay() const { return overlay_; }

  // Internal: used by the GTK callbacks.
  void handle_page_message(Call call);
  bool handle_delete_event();
  void track_window_state(unsigned state);
  void main_load_started();
  void main_load_committed(std::string uri);
  void main_load_ended();
  bool is_fullscreen_now() const { return fullscreen_; }

 private:
  void register_scheme(WebKitWebContext* context, const std::string& name, SchemeHandler handler);
  void deliver_event(const std::string& event, std::string payload, const std::shared_ptr<const void>& held);
  void post_raster_buffer(const std::string& webview, RasterBufferPost& post);

  DesktopConfig config_;
  std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
  std::thread::id main_thread_;
  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  WebKitWebView* view_ = nullptr;
  EventListeners listeners_;
  PageContext page_{*this, this, listeners_};
  std::function<void()> close_handler_;
  std::vector<std::unique_ptr<SchemeHandler>> scheme_handlers_;
  ParkedBuffers parked_buffers_;  // main thread only
  std::shared_ptr<AppWindow> main_window_;
  std::mutex event_log_mutex_;
  std::unique_ptr<Tray> tray_;
  // The main frame's last committed address, and whether a main-frame load is under way.
  std::string committed_uri_;
  bool main_load_pending_ = false;
  bool fullscreen_ = false;
  int exit_code_ = 0;
  bool loop_running_ = false;
};

}  // namespace tw
