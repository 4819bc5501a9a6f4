#pragma once
// What the interface sees of folder watching: the stored settings, whether a watcher runs and how
// many found files wait.
#include <cstddef>
#include <string>
#include <vector>

#include "core/command.hpp"

namespace tw::auto_import {

struct WatchStatus {
  bool enabled = false;
  std::vector<std::string> folders;
  bool autoAdd = false;
  bool running = false;
  std::size_t found = 0;
  bool operator==(const WatchStatus&) const = default;
};

// Read now; never fails.
WatchStatus watch_status();
// Keys enabled, folders, autoAdd, running, found.
JsonText watch_status_json(const WatchStatus& status);

}  // namespace tw::auto_import
