#pragma once
// The start-up steps that need no window, shared by the desktop start (setup_app) and the headless
// programs (run_headless_setup), so commands find the same state in both.
#include <filesystem>

#include "core/result.hpp"

namespace tw {

// When the stored tokens and the known folders are read.
enum class TokenLoad {
  Now,     // before returning (tools: the first command may need the session or the known folders)
  OnPool,  // on the blocking pool: the credential store or a slow disk may keep the event loop waiting
};

// Creates, checks and publishes the data root `data_dir` (prepare_data_folder), opens the start
// scope's database, starts reading the known folders and loads the stored tokens. Without a data dir
// it reports "[db] no app data dir: " and the reason on standard error and opens no database; a data
// dir that may not serve fails the start with the check's text, and nothing else is done.
Status start_windowless_steps(const Result<std::filesystem::path>& data_dir, TokenLoad tokens);

}  // namespace tw
