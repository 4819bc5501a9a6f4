# Sourced by the scripts that build the Release tree (build-release/: optimised, no sanitisers), which
# the program a user starts and the benchmarks share; the sanitised tree the tests use is build/.
# Extra cmake options (the benchmarks' switch) are passed on to the configuration.
configure_release_tree() {
  scripts/install-deps
  source scripts/lib/ccache-env.sh
  # A configured tree configures itself again when a CMakeLists.txt changes, so a start of the
  # program on a built tree skips the seconds this takes.
  if [ $# -gt 0 ] || [ ! -f build-release/build.ninja ]; then
    cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  fi
}
