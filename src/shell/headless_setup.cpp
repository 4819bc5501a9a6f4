#include "shell/headless_setup.hpp"

#include "core/globals.hpp"
#include "shell/windowless_start.hpp"

namespace tw {

void run_headless_setup() {
  start_windowless_steps(app_data_dir_or_reason(), TokenLoad::Now);
}

}  // namespace tw
