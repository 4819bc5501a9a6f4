#pragma once
// A later launch handed over by the single-instance socket: deep link, bring the window forward,
// hand over its PDF files.
#include <string>
#include <vector>

#include "shell/app_shell.hpp"

namespace tw {

// Runs on the event-loop thread. Relative paths are taken against the later launch's working
// directory `cwd`, where the user named them.
void on_second_instance(AppShell& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace tw
