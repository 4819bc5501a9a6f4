/*
 * Fetches the service's found list and turns it into ServerFound values: the request gives a JSON
 * reply, its items go to the strict reader, and each element becomes one entry. A failed request
 * and an unreadable reply both come back as the error of the same Result, so callers have one
 * failure to handle.
 */
#include "auto_import/found_server.hpp"

#include "core/json_read.hpp"
#include "json/json.hpp"
#include "net/request.hpp"

namespace tw::auto_import {
namespace {

// The order must match the case numbers in read_server_found, or values land in the wrong members.
// Only id, sha256, name and moduleId are required.
constexpr json::Field kServerFoundFields[] = {
    {"id"},          {"sha256"},          {"name"},         {"ext", true},      {"size", true},
    {"courseId", true}, {"courseLabel", true}, {"moduleId"}, {"moduleTitle", true}, {"sure", true},
    {"source", true},   {"deviceId", true},    {"locator", true},
};

// Optional fields that are missing keep their defaults: no size gives 0, and no source gives an
// empty text, which may_come_back refuses.
ServerFound read_server_found(json::In& in) {
  ServerFound entry;
  in.record("struct ServerFound", kServerFoundFields, false, [&](std::size_t field) {
    switch (field) {
      case 0: entry.id = in.string(); break;
      case 1: entry.sha256 = in.string(); break;
      case 2: entry.name = in.string(); break;
      case 3: entry.ext = in.string(); break;
      case 4: entry.size = in.u64(); break;
      case 5: entry.courseId = in.string(); break;
      case 6: entry.courseLabel = in.string(); break;
      case 7: entry.moduleId = in.string(); break;
      case 8: entry.moduleTitle = in.string(); break;
      case 9: entry.sure = in.boolean(); break;
      case 10: entry.source = in.string(); break;
      case 11: entry.deviceId = in.string(); break;
      case 12: entry.locator = in.string(); break;
    }
  });
  return entry;
}

}  // namespace

Result<std::vector<ServerFound>> server_found_from_reply(const nlohmann::json& reply) {
  static const nlohmann::json none;
  // A reply that is no object or has no items is passed on as null, not as an empty array. Both
  // choices are constant objects that outlive the read, so the items are referred to without a
  // copy.
  const nlohmann::json& items = reply.is_object() && reply.contains("items") ? reply["items"] : none;
  std::vector<ServerFound> list;
  const auto read = json::read_value(items, [&](json::In& in) { in.array([&] { list.push_back(read_server_found(in)); }); });
  if (!read) return fail(read.error());
  return list;
}

Result<std::vector<ServerFound>> fetch_server_found() {
  auto reply = net::api_request_json("GET", "/documents/auto-import/found", nullptr, true);
  if (!reply) return fail(std::move(reply.error()));
  return server_found_from_reply(*reply);
}

}  // namespace tw::auto_import
