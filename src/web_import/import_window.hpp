#pragma once
// The steps both page imports take around their hidden window: listeners first, the window handed to
// the event-loop thread, the wait, then listeners removed and the window closed before anything else.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/window_shell.hpp"
#include "json/json.hpp"

namespace tw::web_import {

struct ImportListener {
  std::string event;
  // Called only for events from the window this invocation built.
  std::function<void(const nlohmann::json& payload)> handle;
};

class ImportWindow {
 public:
  // `owner` names the invocation; `spec.label` is the window's label.
  ImportWindow(WindowShell& shell, const void* owner, std::string label);
  ~ImportWindow();

  // Registers the listeners, then hands the build to the event-loop thread (closing an earlier
  // window of the label first). `on_build_failed` runs with the shell's error text.
  Status open(std::vector<ImportListener> listeners, WindowSpec spec,
              std::function<void(const std::string& error)> on_build_failed);
  const void* owner() const { return owner_; }
  // Removes the listeners, then closes the window if it is still this invocation's.
  void finish();

 private:
  WindowShell& shell_;
  const void* owner_;
  std::string label_;
  std::vector<std::uint64_t> listener_ids_;
  bool finished_ = false;
};

// Shows the window and gives it the focus when `owner` still owns it; failures are ignored.
void reveal_window(WindowShell& shell, const void* owner, const std::string& label);

// Reads a page payload object whose listed keys all hold texts; none otherwise.
std::optional<std::vector<std::string>> read_text_fields(const nlohmann::json& payload,
                                                         std::initializer_list<const char*> keys);

// Writes one diagnostic line to the standard error stream.
void log_line(const std::string& line);

}  // namespace tw::web_import
