#pragma once
// The one-time start routine on the event-loop thread: open-with hand-over, the application handle,
// the PDFium folder, data root and scope database, background work, tray, close-to-tray and the
// start-up watchdog.
#include <functional>
#include <string>
#include <vector>

#include "shell/app_shell.hpp"
#include "shell/window_rules.hpp"

namespace tw {

// The background work of the other subsystems, each started once by the hook; empty slots are skipped.
struct BackgroundTasks {
  std::function<void()> spawn_push_listener;
  std::function<void()> notification_poll_loop;  // runs on a detached thread (2 MiB stack) for the process's life
  std::function<void()> spawn_update_check;
};

// `args`: the process's arguments, program path first. An error only from the tray; the caller then
// stops the start with "Failed to setup app: " + the error.
Status setup_app(AppShell& app, const std::vector<std::string>& args, const BackgroundTasks& tasks,
                 const WindowTimings& timings = {});

}  // namespace tw
