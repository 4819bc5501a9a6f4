#include "shell/open_with_commands.hpp"

#include <nlohmann/json.hpp>

#include "shell/open_with.hpp"

namespace tw {
namespace {

Result<nlohmann::json> open_with_take(const Args&) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& p : take_open_with_queue()) out.push_back({{"path", p.string()}, {"name", p.filename().string()}});
  return out;
}

constexpr CommandDef kOpenWith[] = {{"open_with_take", Mode::Sync, open_with_take}};

}  // namespace

std::span<const CommandDef> open_with_commands() { return kOpenWith; }

}  // namespace tw
