// Linked into every program of the sanitised build: a trapped undefined-behaviour check (the build
// traps rather than carrying the reporting runtime) is reported with its stack like any other fault.
extern "C" const char* __asan_default_options() { return "handle_sigill=1"; }
