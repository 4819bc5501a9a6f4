# Sourced by the build scripts: paths relative to the checkout, so clones in other folders share one
# compiler cache, and a cache large enough for the sanitised, fuzz and Release trees together.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
