// What the shell asks of the desktop host: main window requests, dialogs, notifications, the tray, folders.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>

#include "app/desktop_host.hpp"
#include "app/desktop_host_internal.hpp"
#include "app/folder_dialog.hpp"
#include "app/save_dialog.hpp"
#include "core/globals.hpp"
#include "platform/system_notification.hpp"
#include "platform/tray.hpp"

namespace tw {
namespace {

// Requests that change the window do not wait when made off the GTK main thread, and their success
// only says that they were taken. The two questions do wait, since they need an answer.
class GtkMainWindow : public AppWindow {
 public:
  explicit GtkMainWindow(DesktopHost& host) : host_(host) {}
  Status show() override { return request([](GtkWindow* w) { gtk_window_present(w); }); }
  Status hide() override { return request([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); }); }
  Status unminimize() override { return request([](GtkWindow* w) { gtk_window_deiconify(w); }); }
  Status set_focus() override {
    return request([this](GtkWindow* w) {
      gtk_window_present(w);
      // Presenting raises the window; the web view has to be given the focus itself for keys to
      // reach the page.
      gtk_widget_grab_focus(GTK_WIDGET(host_.web_view()));
    });
  }
  Status set_fullscreen(bool on) override {
    return request([on](GtkWindow* w) { on ? gtk_window_fullscreen(w) : gtk_window_unfullscreen(w); });
  }
  Result<bool> is_visible() override {
    bool visible = false;
    host_.run_on_main([&] { visible = gtk_widget_get_visible(host_.gtk_window()); });
    return visible;
  }
  Result<bool> is_fullscreen() override {
    bool fullscreen = false;
    // This is the state last given to track_window_state, so a full-screen request shows here only
    // once the change has been reported.
    host_.run_on_main([&] { fullscreen = host_.is_fullscreen_now(); });
    return fullscreen;
  }

 private:
  template <class F>
  Status request(F f) {
    if (host_.on_main_thread()) {
      f(GTK_WINDOW(host_.gtk_window()));
    } else {
      host_.post([this, f] { f(GTK_WINDOW(host_.gtk_window())); });
    }
    return {};
  }
  DesktopHost& host_;
};

}  // namespace

std::shared_ptr<AppWindow> make_main_window(DesktopHost& host) { return std::make_shared<GtkMainWindow>(host); }

Status DesktopHost::show_notification(std::string_view title, std::string_view body) {
  return platform::show_system_notification(title, body);
}

// Blocks the calling thread until the dialog is answered. The promise is shared because the posted
// closure must be copyable and the answer arrives in a later callback.
std::optional<std::string> DesktopHost::save_file_dialog(const SaveDialogRequest& request) {
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto chosen = answer->get_future();
  post([this, request, answer] {
    open_save_dialog(GTK_WINDOW(window_), request,
                     [answer](std::optional<std::string> location) { answer->set_value(std::move(location)); });
  });
  return chosen.get();
}

// Must be called off the GTK main thread: there post would open the dialog at once, and get()
// would then block the very loop that delivers the user's response.
Result<std::optional<std::filesystem::path>> DesktopHost::pick_folder(const std::optional<std::filesystem::path>& start) {
  auto answer = std::make_shared<std::promise<Result<std::optional<std::filesystem::path>>>>();
  auto chosen = answer->get_future();
  post([start, answer] {
    open_folder_dialog(start, [answer](Result<std::optional<std::filesystem::path>> folder) {
      answer->set_value(std::move(folder));
    });
  });
  return chosen.get();
}

std::shared_ptr<AppWindow> DesktopHost::main_window() { return main_window_; }

Result<std::filesystem::path> DesktopHost::resource_dir() {
  std::error_code ec;
  // The link names the running binary, so /opt/tw/bin/app gives /opt/tw/bin whatever the working
  // directory.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot find the executable: " + ec.message());
  return exe.parent_path();
}

Result<std::filesystem::path> DesktopHost::app_data_dir() { return app_data_dir_or_reason(); }

Status DesktopHost::build_tray(const std::vector<TrayItem>& items, std::string_view tooltip,
                               std::function<void(std::string_view)> on_menu) {
  std::vector<TrayMenuEntry> entries;
  for (const auto& i : items) entries.push_back({i.id, i.text});
  TrayImage image{config_.icon.width, config_.icon.height, config_.icon.rgba};
  // The new tray is made before the old one is replaced, so a failure leaves the old tray in
  // place.
  auto tray = create_tray(kAppIdentifier, image, tooltip, entries, std::move(on_menu));
  if (!tray) return fail(tray.error());
  tray_ = std::move(*tray);
  return {};
}

void DesktopHost::on_main_window_close(std::function<void()> handler) { close_handler_ = std::move(handler); }

// The answer follows GTK's delete-event convention: true keeps the window and leaves the rest to
// the handler; false lets GTK destroy it, which is the answer only when no handler is set and the
// exit has been requested.
bool DesktopHost::handle_delete_event() {
  if (!close_handler_) {
    request_exit(0);
    return false;
  }
  close_handler_();
  return true;
}

// The state is a bit mask; its other bits, such as maximized, are ignored.
void DesktopHost::track_window_state(unsigned state) { fullscreen_ = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0; }

}  // namespace tw
