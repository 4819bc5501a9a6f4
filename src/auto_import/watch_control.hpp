#pragma once
// The one running folder watcher: its registration (the watched folders and the thread's stop flag),
// started, replaced and stopped so that it follows the stored watch settings.
#include <atomic>
#include <chrono>
#include <memory>

#include "auto_import/watch_settings.hpp"
#include "core/host.hpp"

namespace tw::auto_import {

// Starts a watcher thread for the stored settings when they are enabled with folders, unless one is
// registered for the same folders in the same order; any other registered watcher is told to stop.
// Disabled settings or no folders stop the watcher. The host must outlive the thread. From the first
// call on, purging a user's scope stops the watcher too.
void start_watcher(Host& host);
// Removes the registration and tells its thread to stop; does not wait for it.
void stop_watcher();
// Whether a watcher is registered.
bool watcher_running();

// The watcher thread's body: watches the folders, catches up, then runs the passes until `stop`.
// When the file-system watcher cannot be made, or the watcher fails on the way, it reports that once
// on standard error, removes its own registration (only while that still holds `stop`) and ends.
void watcher_thread(Host& host, Settings settings, std::shared_ptr<std::atomic<bool>> stop);

// Test seams: the length of the watcher's second for threads started afterwards, and a wait until
// every watcher thread started so far has ended (false on time-out).
void set_watch_second_for_test(std::chrono::milliseconds second);
bool wait_for_watchers_to_end(std::chrono::milliseconds timeout);

}  // namespace tw::auto_import
