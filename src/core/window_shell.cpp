/*
 * Holds the process-wide shell pointer and the listener table, which listen, unlisten and deliver
 * share under one mutex.
 */
#include "core/window_shell.hpp"

#include <atomic>
#include <vector>

namespace tw {
namespace {
std::atomic<WindowShell*> installed_shell{nullptr};
}

// The release store pairs with the acquire load below, so a thread that sees the pointer also sees
// the shell's completed setup. Ownership stays with the caller.
void set_window_shell(WindowShell* shell) { installed_shell.store(shell, std::memory_order_release); }
WindowShell* current_window_shell() { return installed_shell.load(std::memory_order_acquire); }

std::uint64_t WindowShell::listen(std::string event, NativeListener listener) {
  std::lock_guard lock(listeners_mutex_);
  auto id = next_id_++;
  listeners_.emplace(id, Entry{std::move(event), std::move(listener)});
  return id;
}

void WindowShell::unlisten(std::uint64_t id) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(id);
}

void WindowShell::deliver(std::string_view event, const std::string& source, const nlohmann::json& payload) {
  // These are copies, so a listener removed during delivery may still get this event.
  std::vector<NativeListener> targets;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [id, entry] : listeners_)
      if (entry.event == event) targets.push_back(entry.listener);
  }
  // Called outside the lock: a listener may unlisten or listen again.
  for (const auto& listener : targets) listener(source, payload);
}

}  // namespace tw
