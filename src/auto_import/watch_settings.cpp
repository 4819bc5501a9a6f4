/*
 * Keeps the watch settings as one JSON text in the key-value store. A failed read, a missing value
 * and an unparsable text all count as nothing stored, which watch_settings_load answers with the
 * defaults. Changes that depend on the stored record go through update_watch_settings and its
 * lock, as touch_watch_time does; watch_settings_save writes without that lock.
 */
#include "auto_import/watch_settings.hpp"

#include "auto_import/stored_value.hpp"
#include "core/json_read.hpp"
#include "db/kv.hpp"
#include "json/json.hpp"

namespace tw::auto_import {
namespace {

// A field's position here is the number that the switch in settings_from_json receives, so the two
// must change together.
constexpr json::Field kSettingsFields[] = {{"enabled"}, {"folders"}, {"autoAdd", true, true}, {"lastMs", true, true}};

std::mutex& watch_settings_lock() {
  static std::mutex lock;
  return lock;
}

std::optional<Settings> stored_settings() {
  const auto text = db::kv_get(WATCH_SETTINGS_KEY);
  if (!text || !*text) return std::nullopt;
  auto settings = settings_from_json(**text);
  if (!settings) return std::nullopt;
  return std::move(*settings);
}

}  // namespace

Result<Settings> settings_from_json(std::string_view text) {
  // Starts from the defaults, so an absent autoAdd stays false and an absent lastMs stays 0.
  Settings settings;
  const auto read = json::read_text(text, [&](json::In& in) {
    in.record(
        "struct Settings", kSettingsFields, true,
        [&](std::size_t field) {
          switch (field) {
            case 0: settings.enabled = in.boolean(); break;
            case 1: settings.folders = read_string_list(in); break;
            case 2: settings.autoAdd = in.boolean(); break;
            case 3: settings.lastMs = in.i64(); break;
          }
        });
  });
  if (!read) return fail(read.error());
  return settings;
}

std::string settings_to_json(const Settings& settings) {
  nlohmann::ordered_json out;
  out["enabled"] = settings.enabled;
  out["folders"] = settings.folders;
  out["autoAdd"] = settings.autoAdd;
  out["lastMs"] = settings.lastMs;
  return compact_json(out);
}

Settings watch_settings_load() { return stored_settings().value_or(Settings{}); }

Status watch_settings_save(const Settings& settings) {
  return db::kv_set(WATCH_SETTINGS_KEY, settings_to_json(settings));
}

Status update_watch_settings(const std::function<std::optional<Settings>(std::optional<Settings>)>& change,
                             std::optional<std::uint64_t> generation) {
  return update_stored(watch_settings_lock(), stored_settings, change, [generation](const Settings& settings) {
    return save_in_scope(WATCH_SETTINGS_KEY, settings_to_json(settings), generation);
  });
}

void touch_watch_time(std::int64_t ms, std::optional<std::uint64_t> generation) {
  // A failed save is dropped: the next touch writes the mark again.
  (void)update_watch_settings([ms](std::optional<Settings> settings) -> std::optional<Settings> {
    // Answering none skips the save. watch_set stores 0 when watching goes off, and a pass still
    // finishing then must not put a time back.
    if (!settings || !settings->enabled) return std::nullopt;
    settings->lastMs = ms;
    return settings;
  }, generation);
}

}  // namespace tw::auto_import
