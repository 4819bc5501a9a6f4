// The one place that knows every subsystem's command table.
#include <vector>

#include "account/account_commands.hpp"
#include "db/local_commands.hpp"
#include "shell/builtin_commands.hpp"
#include "shell/dispatcher.hpp"
#include "shell/open_with_commands.hpp"
#include "shell/updater.hpp"
#include "web_import/web_commands.hpp"

namespace tw {

std::span<const CommandDef> registered_commands() {
  static const auto* all = [] {
    auto* v = new std::vector<CommandDef>;
    for (auto table : {builtin_commands(), account::account_commands(), db::db_commands(), open_with_commands(),
                       updater_commands(), web_import::web_import_commands()})
      v->insert(v->end(), table.begin(), table.end());
    return v;
  }();
  return *all;
}

}  // namespace tw
