#include "app/run.hpp"

#include <gtk/gtk.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

#include "api/notifications/pending_poll.hpp"
#include "api/notifications/push_listener.hpp"
#include "app/desktop_host.hpp"
#include "app/gtk_window_shell.hpp"
#include "core/event_window.hpp"
#include "core/globals.hpp"
#include "core/runtime.hpp"
#include "platform/single_instance_socket.hpp"
#include "shell/app_context_instance.hpp"
#include "shell/app_pages.hpp"
#include "shell/app_schemes.hpp"
#include "shell/second_instance.hpp"
#include "shell/setup_app.hpp"
#include "shell/uninstall_cleanup.hpp"
#include "shell/update_http.hpp"
#include "shell/updater.hpp"
#include "viewer/raster_sessions.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fatal_start(const std::string& message) {
  std::fputs((message + "\n").c_str(), stderr);
  std::fflush(nullptr);
  std::_Exit(101);
}

// Runs `job` on a thread with an 8 MiB stack and waits for it.
void run_on_context_thread(const std::function<void()>& job) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kDocumentThreadStackBytes);
  pthread_t thread;
  auto body = [](void* p) -> void* {
    set_thread_name("tw-context-gen");
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  int rc = pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&job));
  pthread_attr_destroy(&attr);
  if (rc != 0)
    fatal_start(fmt::format("unable to create thread with 8MiB stack: {} at src/lib:705:16", std::strerror(rc)));
  pthread_join(thread, nullptr);
}

// The shell's settings from the application context (built on the context thread).
DesktopConfig desktop_config(const AppContext& context) {
  DesktopConfig config;
  const auto& window = context.config.windows.front();
  config.title = std::string(window.title);
  config.width = window.width;
  config.height = window.height;
  config.min_width = window.min_width;
  config.min_height = window.min_height;
  config.start_path = "/" + std::string(window.url);
  config.icon = {kWindowIconSize, kWindowIconSize,
                 std::vector<std::uint8_t>(context.default_window_icon.begin(), context.default_window_icon.end())};
  config.app_pages = serve_app_page;
  config.schemes = app_schemes();
  // A reload or navigation of the main page ends the documents it had open for viewing and the
  // streams it had started.
  config.on_main_load_started = [] {
    viewer::close_all_raster_sessions("main", true);
    page_left();
  };
  if (const char* log = std::getenv("TW_EVENT_LOG"); log && *log) config.event_log = fs::path(log);
  return config;
}

std::atomic<DesktopHost*> running_host{nullptr};

// A later launch's message arrives on the socket's thread; the hand-over runs on the GTK loop.
void on_launch(LaunchMessage message) {
  auto shared = std::make_shared<LaunchMessage>(std::move(message));
  post_to_main_loop([shared] {
    if (DesktopHost* host = running_host.load()) on_second_instance(*host, shared->args, shared->cwd);
  });
}

UpdaterSettings updater_settings(const AppContext& context, const std::vector<std::string>& args,
                                 SingleInstanceServer* instance) {
  UpdaterSettings s;
  const auto& updater = context.config.plugins["updater"];
  if (!updater["endpoints"].empty()) s.endpoint = updater["endpoints"][0].get<std::string>();
  s.pubkey = updater["pubkey"].get<std::string>();
  s.current_version = context.package.version.to_string();
  std::error_code ec;
  s.install_path = fs::read_symlink("/proc/self/exe", ec);
  s.restart_args.assign(args.begin() + 1, args.end());
  s.get = update_http_get;
  // The restarted program must find no running instance: close the socket before executing it.
  s.before_restart = [instance] {
    if (instance) instance->close_and_unlink();
  };
  return s;
}

}  // namespace

int run(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // Decided before any display is opened: the clean-up runs without one, and never hands over.
  if (is_uninstall_cleanup(args)) {
    run_uninstall_cleanup();
    return 0;
  }

  std::unique_ptr<SingleInstanceServer> instance;
  if (auto root = app_data_dir()) {
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    auto socket = single_instance_socket_path(*root);
    auto claimed = socket ? claim_single_instance(*socket, {args, cwd.string()}, on_launch)
                          : Result<SingleInstanceOutcome>(fail(socket.error()));
    // Another instance runs on this data root: never start a second one beside it, even when it did
    // not take this launch; what the launch carried is then lost, which its caller must learn.
    if (claimed && !claimed->server) {
      if (claimed->hand_over_error.empty()) return 0;
      std::fputs(("[single-instance] not started: " + claimed->hand_over_error + "\n").c_str(), stderr);
      return 1;
    }
    // Without its socket and lock nothing would keep a second instance off this data root: two
    // database writers and two token refreshers. Never run unguarded.
    if (!claimed) fatal_start("[single-instance] not started: " + claimed.error());
    instance = std::move(claimed->server);
  }

  const Result<AppContext>* context = nullptr;
  run_on_context_thread([&] { context = &shell_app_context(); });
  if (!*context) {
    std::fputs(("[context] " + context->error() + "\n").c_str(), stderr);
    fatal_start("the generated context failed during creation");
  }
  DesktopConfig config = desktop_config(**context);
  set_updater_settings(updater_settings(**context, args, instance.get()));

  if (!gtk_init_check(&argc, &argv)) fatal_start("failed to build the application: cannot open the display");
  DesktopHost host(std::move(config));
  running_host.store(&host);
  GtkWindowShell windows(host);
  set_window_shell(&windows);
  post_to_main_loop([&host, &args] {
    BackgroundTasks tasks;
    tasks.spawn_push_listener = [] { api::notifications::spawn_push_listener(); };
    tasks.notification_poll_loop = [] { api::notifications::notification_poll_loop(); };
    tasks.spawn_update_check = [&host] { spawn_update_check(host); };
    auto done = setup_app(host, args, tasks);
    if (!done) fatal_start("Failed to setup app: " + done.error());
  });
  int code = host.run();
  // "Quit": background threads may still be working; end without running destructors under them.
  if (instance) instance->close_and_unlink();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace tw
