#pragma once
// Whether auto-import watches the user's folders, which ones, whether matched files are added
// without asking, and when the watcher last looked: one record under "auto_import.watch".
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tw::auto_import {

inline constexpr std::string_view WATCH_SETTINGS_KEY = "auto_import.watch";

struct Settings {
  bool enabled = false;
  std::vector<std::string> folders;  // as given, in order, repeats kept
  bool autoAdd = false;
  std::int64_t lastMs = 0;  // when the watcher last finished looking; 0: never

  bool operator==(const Settings&) const = default;
};

// The stored text: a strict object (unknown keys skipped, a repeated key refused, enabled and
// folders required), or the array [enabled, folders(, autoAdd(, lastMs))].
Result<Settings> settings_from_json(std::string_view text);
// Compact, keys in declared order.
std::string settings_to_json(const Settings& settings);

// The stored record; the default (off, no folders) when nothing readable is stored.
Settings watch_settings_load();
Status watch_settings_save(const Settings& settings);

// Load, change and save under one process-wide lock, so that two writers never undo each other's
// change. `change` receives the stored record, or none when nothing readable is stored, and
// answers the record to save, or none to leave the stored value untouched. Never call it while
// holding the database guard or across a service request. With a `generation`
// (db::scope_generation), only into the database open then ("db scope changed" otherwise).
Status update_watch_settings(const std::function<std::optional<Settings>(std::optional<Settings>)>& change,
                             std::optional<std::uint64_t> generation = std::nullopt);

// Moves the time mark of an enabled record to `ms`; a disabled or missing record is left as stored.
// With a `generation`, only in the database open then.
void touch_watch_time(std::int64_t ms, std::optional<std::uint64_t> generation = std::nullopt);

}  // namespace tw::auto_import
