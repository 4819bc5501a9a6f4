#pragma once
#include "core/result.hpp"

namespace tw {

// The start-up steps that need no window, in the order the desktop start runs them: used by the
// headless host's programs (twcall) so commands find the same state as in the desktop program. Fails
// as the desktop start does on a data folder that may not serve.
Status run_headless_setup();

}  // namespace tw
