#pragma once

namespace tw {

// The whole start of the program: the uninstall clean-up (no display needed) or the desktop shell.
// Answers the exit status; the desktop shell ends the process itself on "Quit".
int run(int argc, char** argv);

}  // namespace tw
