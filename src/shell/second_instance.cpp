/*
 * Replays a later launch's arguments in the running program: deep links, then the window, then
 * files.
 */
#include "shell/second_instance.hpp"

#include "shell/deep_link.hpp"
#include "shell/open_with.hpp"
#include "shell/window_rules.hpp"

namespace tw {

void on_second_instance(AppShell& app, const std::vector<std::string>& args, const std::string& cwd) {
  handle_deep_link_args(app, args);
  show_main_window(app);
  auto paths = positional_args(args);
  // An empty `cwd` leaves relative paths as they came.
  for (auto& p : paths)
    if (p.is_relative() && !cwd.empty()) p = std::filesystem::path(cwd) / p;
  handle_open_with(app, std::move(paths));
}

}  // namespace tw
