#pragma once
// Calling commands of a table the way the dispatcher does, for the area tests.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/command.hpp"
#include "json/json.hpp"

namespace tw::test {

inline constexpr const char* kNetworkText =
    "[network] No internet connection. Please check your connection and try again.";

// The table's command of that name; throws when there is none.
const CommandDef& find_command(std::span<const CommandDef> table, std::string_view name);

// Runs a JSON or ordered-record command: "ok " and the reply as compact JSON, or "err " and the error text.
std::string call_text(const CommandDef& command, const nlohmann::json& args);

// The same for the table's command of that name.
inline std::string call_text(std::span<const CommandDef> table, std::string_view name, const nlohmann::json& args) {
  return call_text(find_command(table, name), args);
}

// A new empty folder under the system's temporary folder, its name starting with `prefix`.
std::filesystem::path make_temp_dir(std::string_view prefix);

// The service goes away: requests fail to connect and answer kNetworkText.
void point_api_at_closed_port();

}  // namespace tw::test
