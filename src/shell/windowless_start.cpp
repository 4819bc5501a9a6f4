#include "shell/windowless_start.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "core/globals.hpp"
#include "core/runtime.hpp"
#include "db/scope.hpp"
#include "net/tokens.hpp"
#include "platform/known_folders.hpp"

namespace tw {

void start_windowless_steps(const Result<std::filesystem::path>& data_dir, TokenLoad tokens) {
  if (data_dir) {
    std::error_code ec;
    std::filesystem::create_directories(*data_dir, ec);  // a failure shows in the database open below
    set_data_root(*data_dir);
    db::open_start_scope();
  } else {
    std::fputs(fmt::format("[db] no app data dir: {}\n", data_dir.error()).c_str(), stderr);
  }
  platform::read_known_folders_in_background();
  if (tokens == TokenLoad::Now) net::load_tokens();
  else spawn_blocking([] { net::load_tokens(); });
}

}  // namespace tw
