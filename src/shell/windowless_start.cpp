#include "shell/windowless_start.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "core/data_folder.hpp"
#include "core/globals.hpp"
#include "core/runtime.hpp"
#include "db/scope.hpp"
#include "net/tokens.hpp"
#include "platform/known_folders.hpp"

namespace tw {

Status start_windowless_steps(const Result<std::filesystem::path>& data_dir, TokenLoad tokens) {
  if (data_dir) {
    // A data folder that is a link or open to other users would carry the database, the tokens'
    // companions and the twfile scheme wherever it leads: the program does not run with one. The
    // folder stays open, and the page's files are found beneath it from now on.
    auto prepared = prepare_data_folder(*data_dir);
    if (!prepared) return fail(std::move(prepared.error()));
    set_data_root(prepared->path, prepared->handle);
    db::open_start_scope();
  } else {
    std::fputs(fmt::format("[db] no app data dir: {}\n", data_dir.error()).c_str(), stderr);
  }
  if (tokens == TokenLoad::Now) {
    (void)platform::known_folder(platform::KnownFolder::Downloads);  // a reading the sync commands then find
    net::load_tokens();
  } else {
    platform::read_known_folders_in_background();
    spawn_blocking([] { net::load_tokens(); });
  }
  return {};
}

}  // namespace tw
