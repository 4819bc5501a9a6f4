#include "app/run.hpp"

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

#include "app/desktop_host.hpp"
#include "core/runtime.hpp"
#include "shell/setup_app.hpp"
#include "shell/twfile.hpp"
#include "shell/uninstall_cleanup.hpp"

namespace tw {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fatal_start(const std::string& message) {
  std::fputs((message + "\n").c_str(), stderr);
  std::fflush(nullptr);
  std::_Exit(101);
}

// Runs `job` on a thread with an 8 MiB stack and waits for it.
void run_on_context_thread(const std::function<void()>& job) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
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

DesktopConfig desktop_config() {
  DesktopConfig config;
  config.schemes["twfile"] = serve_twfile_request;
  return config;
}

}  // namespace

int run(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // Decided before any display is opened: the clean-up runs without one.
  if (is_uninstall_cleanup(args)) {
    run_uninstall_cleanup();
    return 0;
  }
  DesktopConfig config;
  run_on_context_thread([&] { config = desktop_config(); });

  if (!gtk_init_check(&argc, &argv)) fatal_start("failed to build the application: cannot open the display");
  DesktopHost host(std::move(config));
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* setup = static_cast<std::pair<DesktopHost*, std::vector<std::string>*>*>(data);
        auto done = setup_app(*setup->first, *setup->second, BackgroundTasks{});
        if (!done) fatal_start("Failed to setup app: " + done.error());
        delete setup;
        return G_SOURCE_REMOVE;
      },
      new std::pair<DesktopHost*, std::vector<std::string>*>(&host, &args));
  int code = host.run();
  // "Quit": background threads may still be working; end without running destructors under them.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace tw
