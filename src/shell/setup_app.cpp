#include "shell/setup_app.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <thread>

#include "core/globals.hpp"
#include "core/pdfium_dir.hpp"
#include "core/runtime.hpp"
#include "db/scope.hpp"
#include "net/tokens.hpp"
#include "shell/open_with.hpp"

namespace tw {
namespace {

void diagnostic(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

}  // namespace

void setup_data_root(AppShell& app) {
  auto dir = app.app_data_dir();
  if (!dir) {
    diagnostic(fmt::format("[db] no app data dir: {}", dir.error()));
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);  // a failure shows in the database open below
  set_data_root(*dir);
  db::open_start_scope();
}

Status setup_app(AppShell& app, const std::vector<std::string>& args, const BackgroundTasks& tasks,
                 const WindowTimings& timings) {
  handle_open_with(app, positional_args(args));
  if (!current_host()) set_host(&app);
  if (auto resources = app.resource_dir()) set_pdfium_resource_dir(*resources / "pdfium");
  setup_data_root(app);
  // The credential store may keep us waiting: off the event loop.
  spawn_blocking([] { net::load_tokens(); });
  if (tasks.spawn_push_listener) tasks.spawn_push_listener();
  if (tasks.notification_poll_loop) std::thread(tasks.notification_poll_loop).detach();
  if (tasks.spawn_update_check) tasks.spawn_update_check();

  auto tray = app.build_tray({{"show", "Open Tarnwell"}, {"quit", "Quit"}}, "Tarnwell",
                             [&app](std::string_view id) { on_tray_menu_event(app, id); });
  if (!tray) return tray;

  if (auto window = app.main_window()) {
    app.on_main_window_close([window, timings] { on_main_window_close(window, timings); });
    std::thread([window, timings] { show_main_window_if_hidden(window, timings); }).detach();
  }
  return {};
}

}  // namespace tw
