/*
 * Joins the account area's five command tables into a single one, built on the first call and
 * reused by later ones.
 */
#include "account/account_commands.hpp"

#include <vector>

namespace tw::account {

std::span<const CommandDef> account_commands() {
  // Never freed, so the returned span stays valid until the process ends.
  static const auto* all = [] {
    auto* v = new std::vector<CommandDef>;
    for (auto table : {password_commands(), session_commands(), device_commands(), google_commands(), apple_commands()}) v->insert(v->end(), table.begin(), table.end());
    return v;
  }();
  return *all;
}

}  // namespace tw::account
