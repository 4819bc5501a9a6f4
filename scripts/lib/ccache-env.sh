# Sourced by the build scripts: paths relative to the checkout, so clones in other folders share one
# compiler cache; a missed source compiled once, its headers read from the compiler's dependency list
# rather than from a second, preprocessing run; and a cache large enough for the sanitised, fuzz and
# Release trees together.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
