/*
 * Keeps the watcher thread in step with the stored settings through one locked slot. start_watcher
 * puts the folder list and a fresh stop flag into the slot, then spawns a detached thread in which
 * file events travel through a channel into the watch passes. The pointer to the stop flag doubles
 * as the thread's identity, so a thread clears the slot only while its own flag is still there.
 * Stopping or replacing never joins, so an old thread may still be winding down beside its
 * successor.
 */
#include "auto_import/watch_control.hpp"

#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "auto_import/found_detection.hpp"
#include "auto_import/name_filters.hpp"
#include "auto_import/thread_tally.hpp"
#include "auto_import/watch_loop.hpp"
#include "core/runtime.hpp"
#include "db/purge.hpp"
#include "platform/folder_watch.hpp"

namespace tw::auto_import {
namespace {

namespace fs = std::filesystem;

struct RunningWatch {
  std::vector<std::string> folders;
  std::shared_ptr<std::atomic<bool>> stop;
};

struct WatchRegistration {
  std::mutex lock;
  std::optional<RunningWatch> running;
};
WatchRegistration& registration() {
  static WatchRegistration slot;
  return slot;
}

// Counts threads, not registrations: a stopped watcher leaves the slot at once but stays counted
// here until its thread has ended.
ThreadTally& watcher_threads() {
  static ThreadTally threads;
  return threads;
}

std::atomic<std::chrono::milliseconds::rep> watch_second_ms{1000};

// Compares the pointers, not the flags' values: a thread that fails after it was replaced must not
// clear its successor's registration.
void forget_registration_of(const std::shared_ptr<std::atomic<bool>>& stop) {
  auto& slot = registration();
  const std::lock_guard guard(slot.lock);
  if (slot.running && slot.running->stop == stop) slot.running.reset();
}

void run_watcher(Host& host, const Settings& settings, const std::shared_ptr<std::atomic<bool>>& stop) {
  const std::vector<fs::path> folders(settings.folders.begin(), settings.folders.end());
  const auto channel = std::make_shared<PathChannel>();
  auto watcher = platform::FolderWatcher::create(
      [channel](const Result<platform::FolderEvent>& result) {
        if (!result) return;  // the watcher's errors are dropped
        for (const auto& path : result->paths) channel->send(path);
      },
      {WATCH_MAX_FOLDER_DEPTH, [](std::string_view name) { return is_skipped_dir_name(name); }});
  if (!watcher) {
    std::cerr << "[auto-import] watcher failed to start: " << watcher.error() << '\n';
    forget_registration_of(stop);
    return;
  }
  // Watching begins before the catch-up scan, so changes made during the scan queue up in the
  // channel instead of being missed. A folder that cannot be watched is only reported; the others
  // carry on.
  for (const auto& folder : folders)
    if (auto watched = (*watcher)->watch(folder); !watched)
      std::cerr << "[auto-import] cannot watch a folder: " << watched.error() << '\n';

  const std::chrono::milliseconds second(watch_second_ms.load());
  WatchPasses passes(folders, WatchTiming{second},
                     [&host](std::vector<FileAnalysis> batch, const DocFrequency& frequencies, bool enabled, bool auto_add) {
                       process_detections(host, std::move(batch), frequencies, enabled, auto_add);
                     });
  if (!passes.catch_up(settings, *stop)) return;
  run_watch_passes(passes, *channel, *stop, second);
}

}  // namespace

void watcher_thread(Host& host, Settings settings, std::shared_ptr<std::atomic<bool>> stop) {
  // Nothing leaves the thread. A watcher that failed is no longer running: its registration goes, so
  // the status tells so and the next start_watcher for the same folders starts a new one.
  std::string failure;
  try {
    run_watcher(host, settings, stop);
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  std::cerr << "[auto-import] watcher stopped after a failure: " << failure << '\n';
  forget_registration_of(stop);
}

void start_watcher(Host& host) {
  db::set_folder_watcher_stopper(&stop_watcher);
  const Settings settings = watch_settings_load();
  if (!settings.enabled || settings.folders.empty()) {
    stop_watcher();
    return;
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);
  {
    auto& slot = registration();
    const std::lock_guard guard(slot.lock);
    // Only the folders are compared. A changed autoAdd needs no restart, because flush loads the
    // settings anew before it hands over a batch.
    if (slot.running && slot.running->folders == settings.folders) return;
    if (slot.running) slot.running->stop->store(true);
    slot.running = RunningWatch{settings.folders, stop};
  }
  // Counted before the spawn, so wait_for_watchers_to_end cannot see zero while the new thread has
  // yet to begin; a failed spawn takes the count back below.
  watcher_threads().started();
  auto started = spawn_detached_thread(
      [&host, settings, stop] {
        watcher_thread(host, settings, stop);
        watcher_threads().ended();
      },
      kDocumentThreadStackBytes);
  if (!started) {
    forget_registration_of(stop);
    watcher_threads().ended();
    std::cerr << "[auto-import] watcher failed to start: " << started.error() << '\n';
  }
}

void stop_watcher() {
  auto& slot = registration();
  const std::lock_guard guard(slot.lock);
  if (!slot.running) return;
  // The flag is set before reset drops the slot's pointer to it. The thread notices after its
  // catch-up scan or at its next loop turn, which may first wait out a receive.
  slot.running->stop->store(true);
  slot.running.reset();
}

bool watcher_running() {
  auto& slot = registration();
  const std::lock_guard guard(slot.lock);
  return slot.running.has_value();
}

void set_watch_second_for_test(std::chrono::milliseconds second) { watch_second_ms.store(second.count()); }

bool wait_for_watchers_to_end(std::chrono::milliseconds timeout) { return watcher_threads().wait_until_none(timeout); }

}  // namespace tw::auto_import
