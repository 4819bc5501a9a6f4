# Sourced by the scripts that build the Release tree (build-release/: optimised, no sanitisers), which
# the program a user starts and the benchmarks share; the sanitised tree the tests use is build/.
# Extra cmake options (the benchmarks' switch) are passed on to the configuration.
configure_release_tree() {
  scripts/install-deps
  source scripts/lib/ccache-env.sh
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
}
