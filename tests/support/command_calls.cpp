/*
 * Looks up commands, runs them directly and sets up temporary folders and an unreachable service
 * address for the tests.
 */
#include "support/command_calls.hpp"

#include <stdlib.h>

#include <stdexcept>

#include "core/globals.hpp"
#include "support/closed_port.hpp"

namespace tw::test {

const CommandDef& find_command(std::span<const CommandDef> table, std::string_view name) {
  for (const auto& d : table)
    if (d.name == name) return d;
  throw std::logic_error("no command " + std::string(name));
}

std::string call_text(const CommandDef& command, const nlohmann::json& args) {
  // The text handler wins when set, and its text passes through unparsed, so its field order
  // survives.
  if (command.text) {
    auto r = command.text(Args{command.name, args});
    return r ? "ok " + r->text : "err " + r.error();
  }
  auto r = command.json(Args{command.name, args});
  return r ? "ok " + r->dump() : "err " + r.error();
}

std::filesystem::path make_temp_dir(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string.
  return mkdtemp(pattern.data());
}

void point_api_at_closed_port() { set_api_base_url("http://127.0.0.1:" + std::to_string(closed_port())); }

}  // namespace tw::test
