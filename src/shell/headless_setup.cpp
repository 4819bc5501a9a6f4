#include "shell/headless_setup.hpp"

#include "core/globals.hpp"
#include "db/scope.hpp"
#include "net/tokens.hpp"

namespace tw {

void run_headless_setup() {
  if (auto dir = app_data_dir()) set_data_root(*dir);
  db::open_start_scope();
  net::load_tokens();
}

}  // namespace tw
