/*
 * Gathers the stored settings, the watcher's registration and the number of found files into one
 * JSON answer; they are read one after another under no common lock, so a change in between can
 * show in one and not in another.
 */
#include "auto_import/watch_status.hpp"

#include "auto_import/found_list.hpp"
#include "auto_import/watch_control.hpp"
#include "auto_import/watch_settings.hpp"
#include "core/wire_json.hpp"
#include "json/json.hpp"

namespace tw::auto_import {

WatchStatus watch_status() {
  const auto settings = watch_settings_load();
  const bool running = watcher_running();
  return {settings.enabled, settings.folders, settings.autoAdd, running, found_list_load().size()};
}

JsonText watch_status_json(const WatchStatus& status) {
  nlohmann::ordered_json o;
  o["enabled"] = status.enabled;
  o["folders"] = status.folders;
  o["autoAdd"] = status.autoAdd;
  o["running"] = status.running;
  o["found"] = status.found;
  return ordered_json_text(o);
}

}  // namespace tw::auto_import
