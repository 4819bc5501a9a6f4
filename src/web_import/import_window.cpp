/*
 * Manages the life of an import window: listeners are registered on the calling thread, the build
 * is queued for the event loop, and `finish` undoes both. The label's entry in the ownership map
 * decides whether an event, a reveal or a close still concerns this import.
 */
#include "web_import/import_window.hpp"

#include <cstdio>

#include "web_import/import_session.hpp"

namespace tw::web_import {

ImportWindow::ImportWindow(WindowShell& shell, const void* owner, std::string label)
    : shell_(shell), owner_(owner), label_(std::move(label)) {}

ImportWindow::~ImportWindow() { finish(); }

Status ImportWindow::open(std::vector<ImportListener> listeners, WindowSpec spec,
                          std::function<void(const std::string& error)> on_build_failed) {
  for (auto& l : listeners) {
    listener_ids_.push_back(shell_.listen(
        l.event, [owner = owner_, label = label_, handle = std::move(l.handle)](const std::string& source,
                                                                                const nlohmann::json& payload) {
          // The label alone is not enough: after a newer import takes over the label, this
          // listener may still be registered and would see the new window's events.
          if (source == label && owns_window(label, owner)) handle(payload);
        }));
  }
  auto on_destroyed = std::move(spec.on_destroyed);
  spec.on_destroyed = [label = label_, owner = owner_, on_destroyed] {
    // Must be read before the release below, which would make the answer false.
    bool mine = owns_window(label, owner);
    release_window(label, owner);
    if (mine && on_destroyed) on_destroyed();
  };
  // The status covers only the hand-over. A build error is known later and goes to
  // `on_build_failed`. The task holds copies instead of `this`, so it doesn't depend on this
  // object still existing.
  return shell_.run([&shell = shell_, owner = owner_, spec = std::move(spec), on_build_failed]() mutable {
    // Closing comes before the claim: if the old window's destroy handler runs inside close, its
    // owner still holds the label and gets notified.
    if (shell.exists(spec.label)) (void)shell.close(spec.label);
    auto label = spec.label;
    claim_window(label, owner);
    if (auto built = shell.build_window(std::move(spec)); !built) {
      release_window(label, owner);
      if (on_build_failed) on_build_failed(built.error());
    }
  });
}

void reveal_window(WindowShell& shell, const void* owner, const std::string& label) {
  (void)shell.run([&shell, owner, label] {
    // Checked inside the task, since the label can change hands between hand-over and run.
    if (!owns_window(label, owner) || !shell.exists(label)) return;
    (void)shell.show(label);
    (void)shell.focus(label);
  });
}

void ImportWindow::finish() {
  // Lets the destructor follow an explicit call without doing the work twice.
  if (finished_) return;
  finished_ = true;
  for (auto id : listener_ids_) shell_.unlisten(id);
  (void)shell_.run_and_wait([&] {
    // Capturing by reference works because the call waits for the task to end.
    if (owns_window(label_, owner_) && shell_.exists(label_)) (void)shell_.close(label_);
    release_window(label_, owner_);
  });
}

std::optional<std::vector<std::string>> read_text_fields(const nlohmann::json& payload,
                                                         std::initializer_list<const char*> keys) {
  if (!payload.is_object()) return std::nullopt;
  std::vector<std::string> out;
  for (const char* key : keys) {
    auto it = payload.find(key);
    // One missing or non-text key rejects the whole payload, so callers can index the result by
    // key position.
    if (it == payload.end() || !it->is_string()) return std::nullopt;
    out.push_back(it->get<std::string>());
  }
  return out;
}

void log_line(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

}  // namespace tw::web_import
