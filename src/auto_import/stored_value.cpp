#include "auto_import/stored_value.hpp"

#include "core/wire_json.hpp"
#include "db/guard.hpp"
#include "db/kv.hpp"
#include "json/json.hpp"

namespace tw::auto_import {

std::vector<std::string> read_string_list(json::In& in) {
  std::vector<std::string> list;
  in.array([&] { list.push_back(in.string()); });
  return list;
}

std::string compact_json(const nlohmann::ordered_json& value) {
  return ordered_json_text(value).text;
}

Status save_in_scope(std::string_view key, std::string_view text, std::optional<std::uint64_t> generation) {
  if (!generation) return db::kv_set(key, text);
  auto stored = db::kv_set_if_scope(key, text, *generation);
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return fail(db::kDbScopeChanged);
  return {};
}

}  // namespace tw::auto_import
