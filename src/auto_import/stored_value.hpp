#pragma once
// Pieces shared by the stored auto-import values: string lists, file identities and the compact
// written form.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_read.hpp"
#include "core/own_files.hpp"
#include "core/result.hpp"

namespace tw::auto_import {

// A JSON array of strings, read strictly.
std::vector<std::string> read_string_list(json::In& in);
// The identity of the file a stored entry was made from, as an object of device, inode, size and
// modifiedNs; a null (or an entry stored before identities were kept) reads as none.
nlohmann::ordered_json identity_json(const FileIdentity& identity);
std::optional<FileIdentity> read_identity(json::In& in);
// Compact text, keys in insertion order, ill-formed UTF-8 replaced.
std::string compact_json(const nlohmann::ordered_json& value);

// kv_set; with a `generation` (db::scope_generation) only while the database open then is still the
// open one, else "db scope changed" and nothing written.
Status save_in_scope(std::string_view key, std::string_view text, std::optional<std::uint64_t> generation);

// Load, change and save under `lock`: `change` answers the value to save, or none to save nothing.
template <class Load, class Change, class Save>
Status update_stored(std::mutex& lock, const Load& load, const Change& change, const Save& save) {
  const std::lock_guard guard(lock);
  const auto changed = change(load());
  if (!changed) return {};
  return save(*changed);
}

}  // namespace tw::auto_import
