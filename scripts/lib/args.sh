# Sourced first by every script in scripts/: `--help` (or `-h`) prints the script's usage line and
# the comment at its top, and an argument the script does not take is refused with one line, before
# anything is installed or built.
script_name="scripts/$(basename "$0")"
script_file=$(realpath "$0")

show_help() {
  echo "usage: $script_name${1:+ $1}"
  sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$script_file"
}

# refuse USAGE WHAT: ends the script with one line saying what is wrong with its arguments.
refuse() {
  echo "$script_name: $2 (usage: $script_name${1:+ $1}; --help says more)" >&2
  exit 2
}

# help_if_asked USAGE ARGS...: for a script whose arguments go on to another program; only a first
# argument `--help` or `-h` is its own.
help_if_asked() {
  local usage=$1
  shift
  case "${1:-}" in --help | -h) show_help "$usage"; exit 0 ;; esac
}

# take_args USAGE [WORD...] -- ARGS...: none, or one of the WORDs.
take_args() {
  local usage=$1 words=() word
  shift
  while [ "$1" != -- ]; do words+=("$1"); shift; done
  shift
  for word in "$@"; do help_if_asked "$usage" "$word"; done
  [ $# -eq 0 ] && return 0
  # The first wrong one is named: a word it does not take, else a second argument.
  local taken=false
  for word in "${words[@]}"; do [ "$1" = "$word" ] && taken=true; done
  $taken || refuse "$usage" "unexpected argument '$1'"
  [ $# -eq 1 ] || refuse "$usage" "unexpected argument '$2'"
}
