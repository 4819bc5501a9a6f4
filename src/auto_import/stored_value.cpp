/*
 * Reads and writes the small JSON pieces that stored values share, and saves text to the key-value
 * store. identity_json and read_identity are a pair: the keys one writes are the fields the other
 * accepts.
 */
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

namespace {

// The position in this table is the number the switch in read_identity receives, so reordering the
// entries means reordering the cases.
constexpr json::Field kIdentityFields[] = {{"device"}, {"inode"}, {"size"}, {"modifiedNs"}};

}  // namespace

nlohmann::ordered_json identity_json(const FileIdentity& identity) {
  nlohmann::ordered_json out;
  out["device"] = identity.device;
  out["inode"] = identity.inode;
  out["size"] = identity.size;
  out["modifiedNs"] = identity.modified_ns;
  return out;
}

std::optional<FileIdentity> read_identity(json::In& in) {
  if (in.take_null()) return std::nullopt;
  FileIdentity identity;
  in.record("struct FileIdentity", kIdentityFields, false, [&](std::size_t field) {
    switch (field) {
      case 0: identity.device = in.u64(); break;
      case 1: identity.inode = in.u64(); break;
      // The modification time is read as signed, unlike the other three fields.
      case 2: identity.size = in.u64(); break;
      case 3: identity.modified_ns = in.i64(); break;
    }
  });
  return identity;
}

std::string compact_json(const nlohmann::ordered_json& value) {
  return ordered_json_text(value).text;
}

Status save_in_scope(std::string_view key, std::string_view text, std::optional<std::uint64_t> generation) {
  if (!generation) return db::kv_set(key, text);
  auto stored = db::kv_set_if_scope(key, text, *generation);
  if (!stored) return fail(std::move(stored.error()));
  // The write itself did not fail but was declined, so this gets its own error; store errors are
  // passed on unchanged above.
  if (!*stored) return fail(db::kDbScopeChanged);
  return {};
}

}  // namespace tw::auto_import
