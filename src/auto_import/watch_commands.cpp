// Switching folder watching on and off, and resuming it with the interface's notification texts.

#include "auto_import/command_handlers.hpp"
#include "auto_import/command_items.hpp"
#include "auto_import/import_events.hpp"
#include "auto_import/toast_copy.hpp"
#include "auto_import/watch_control.hpp"
#include "auto_import/watch_settings.hpp"
#include "auto_import/watch_status.hpp"
#include "json/json.hpp"

namespace tw::auto_import::handlers {

Result<JsonText> watch_get(const Args&) { return watch_status_json(watch_status()); }

Result<JsonText> watch_set(const Args& args) {
  auto enabled = arg_bool(args, "enabled");
  if (!enabled) return fail(std::move(enabled.error()));
  auto folders = arg_strings(args, "folders");
  if (!folders) return fail(std::move(folders.error()));
  auto auto_add = arg_bool(args, "autoAdd");
  if (!auto_add) return fail(std::move(auto_add.error()));
  auto host = command_host();
  if (!host) return fail(std::move(host.error()));

  bool was_enabled = false;
  auto saved = update_watch_settings([&](std::optional<Settings> stored) -> std::optional<Settings> {
    const Settings old = stored.value_or(Settings{});
    was_enabled = old.enabled;
    // The time mark only carries over while watching stays on.
    return Settings{*enabled, *folders, *auto_add, old.enabled && *enabled ? old.lastMs : 0};
  });
  if (!saved) return fail(std::move(saved.error()));
  // Told only once the switch is stored, so a failed save reports no switch.
  if (*enabled != was_enabled) send_import_event(*enabled ? "watch_on" : "watch_off", std::nullopt, folders->size(), 0, 0);
  if (*enabled)
    start_watcher(**host);
  else
    stop_watcher();
  return watch_status_json(watch_status());
}

Result<JsonText> watch_resume(const Args& args) {
  auto copy = arg_opt_record(args, "copy", read_copy);
  if (!copy) return fail(std::move(copy.error()));
  auto host = command_host();
  if (!host) return fail(std::move(host.error()));
  if (*copy) set_toast_copy(std::move(**copy));
  start_watcher(**host);
  return watch_status_json(watch_status());
}

}  // namespace tw::auto_import::handlers
