/*
 * Brings the application up in one fixed pass, from handing over the files to guarding the main
 * window. If the windowless steps or the tray fail, the pass ends there and the error goes to the
 * caller, so nothing further down has run.
 */
#include "shell/setup_app.hpp"

#include <cstdlib>
#include <thread>

#include "core/globals.hpp"
#include "core/pdfium_dir.hpp"
#include "core/runtime.hpp"
#include "shell/open_with.hpp"
#include "shell/windowless_start.hpp"
#include "viewer/pdfium_self_check.hpp"

namespace tw {

Status setup_app(AppShell& app, const std::vector<std::string>& args, const BackgroundTasks& tasks,
                 const WindowTimings& timings) {
  handle_open_with(app, positional_args(args));
  // A host that is already set stays in place.
  if (!current_host()) set_host(&app);
  if (auto resources = app.resource_dir()) set_pdfium_resource_dir(*resources / "pdfium");
  if (const char* check = std::getenv("TW_PDFIUM_CHECK")) viewer::pdfium_self_check(check);
  if (auto started = start_windowless_steps(app.app_data_dir(), TokenLoad::OnPool); !started) return started;
  if (tasks.spawn_push_listener) tasks.spawn_push_listener();
  if (tasks.notification_poll_loop) (void)spawn_detached_thread(tasks.notification_poll_loop);
  if (tasks.spawn_update_check) tasks.spawn_update_check();

  // The callback holds `app` by reference, so `app` must outlive the tray.
  auto tray = app.build_tray({{"show", "Open Tarnwell"}, {"quit", "Quit"}}, "Tarnwell",
                             [&app](std::string_view id) { on_tray_menu_event(app, id); });
  if (!tray) return tray;

  if (auto window = app.main_window()) {
    app.on_main_window_close([window, timings] { on_main_window_close(window, timings); });
    // The thread is detached and may outlast this call, so it takes copies of `window` and
    // `timings`.
    std::thread([window, timings] { show_main_window_if_hidden(window, timings); }).detach();
  }
  return {};
}

}  // namespace tw
