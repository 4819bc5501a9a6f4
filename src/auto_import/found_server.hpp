#pragma once
// The service's list of found course files of the signed-in user, from every device of theirs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace tw::auto_import {

struct ServerFound {
  std::string id{};
  std::string sha256{};
  std::string name{};
  std::string ext{};
  std::uint64_t size = 0;
  std::string courseId{};
  std::string courseLabel{};
  std::string moduleId{};
  std::string moduleTitle{};
  bool sure = false;
  std::string source{};    // "desktop" for this program
  std::string deviceId{};  // of the reporting device
  std::string locator{};   // where the file lies on that device; for this program its path
  bool operator==(const ServerFound&) const = default;
};

// The `items` of a reply, strictly: any entry that does not read fails the whole list with the
// reader's description (no partial list).
Result<std::vector<ServerFound>> server_found_from_reply(const nlohmann::json& reply);

// GET /documents/auto-import/found: the service's entries in its order, or the request's error text.
Result<std::vector<ServerFound>> fetch_server_found();

}  // namespace tw::auto_import
