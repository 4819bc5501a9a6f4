#pragma once
// Paths the tests need at run time. Every program of the build lands in the folder the running test
// program sits in, and the source tree is named by TW_SOURCE_DIR; finding both at run time keeps
// checkout paths out of the compile lines, so one compiler cache serves every checkout.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tw::test {

// A program of the build, by name ("weft", "twcall", ...).
inline std::string program_path(const std::string& name) {
  static const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  return (folder / name).string();
}

// Put before a shell command running `weft pool` with several workers: no leak check at its exit.
// LeakSanitizer reads each thread's dynamic TLS there (the raster module weft loads keeps its
// thread-locals in it), and under heavy load it read a worker's record as a bogus range, crashed and
// ended the program with status 1 (all of 32 runs at once on six cores; none with one worker, or with
// 24 at once). The pool's own test programs check it for leaks.
inline const std::string kWithoutExitLeakCheck = "ASAN_OPTIONS=detect_leaks=0 ";

// A file of the source tree, by its path inside it.
inline std::string source_path(const std::string& relative) {
  const char* root = std::getenv("TW_SOURCE_DIR");
  return (std::filesystem::path(root ? root : ".") / relative).string();
}

}  // namespace tw::test
