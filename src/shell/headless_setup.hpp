#pragma once

namespace tw {

// The start-up steps that need no window, in the order the desktop start runs them: used by the
// headless host's programs (twcall) so commands find the same state as in the desktop program.
void run_headless_setup();

}  // namespace tw
