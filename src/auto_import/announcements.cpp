/*
 * Sends the found files to the service in one request and reads back the id it gives each one.
 * report_found builds the body and returns a map keyed by sha256, which attach_server_id then uses
 * to fill in single entries, so the two steps are joined by content and not by position.
 */
#include "auto_import/announcements.hpp"

#include "account/device_id.hpp"
#include "json/json.hpp"
#include "net/request.hpp"

namespace tw::auto_import {
namespace {

nlohmann::json announced_item(const Found& entry) {
  return {{"sha256", entry.sha256}, {"name", entry.name},   {"ext", entry.ext},       {"size", entry.size},
          {"moduleId", entry.moduleId}, {"sure", entry.sure}, {"locator", entry.path}};
}

bool is_text_member(const nlohmann::json& object, const char* key) {
  return object.contains(key) && object[key].is_string();
}

}  // namespace

Result<ServerIds> report_found(const std::vector<Found>& entries, bool announce) {
  nlohmann::json items = nlohmann::json::array();
  for (const Found& entry : entries) items.push_back(announced_item(entry));
  const nlohmann::json body{
      {"source", "desktop"}, {"deviceId", account::device_id_value()}, {"announce", announce}, {"items", std::move(items)}};
  auto reply = net::api_request_json("POST", "/documents/auto-import/found", &body, true);
  if (!reply) return fail(std::move(reply.error()));
  ServerIds ids;
  // A reply without an "items" array is no error: the map stays empty and no entry gets an id.
  if (!reply->is_object() || !reply->contains("items") || !(*reply)["items"].is_array()) return ids;
  // An item without both strings is skipped and the rest still count.
  for (const auto& item : (*reply)["items"])
    if (item.is_object() && is_text_member(item, "sha256") && is_text_member(item, "id"))
      ids[item["sha256"].get<std::string>()] = item["id"].get<std::string>();
  return ids;
}

bool attach_server_id(const ServerIds& ids, Found& entry) {
  const auto found = ids.find(entry.sha256);
  if (found == ids.end()) return false;
  entry.serverId = found->second;
  return true;
}

}  // namespace tw::auto_import
