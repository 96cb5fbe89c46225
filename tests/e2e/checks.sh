# shellcheck shell=bash disable=SC2034,SC2154 # a library: its variables are set and used by the scripts that source it
# The checks of the end-to-end scripts: each check counts as passed or
# failed, a failure names the script's current $stage.
#
#   check DESCRIPTION COMMAND...  runs COMMAND; counts and reports it
#   not COMMAND...                true when COMMAND fails
#   lines FILE                    a CR LF text file's lines, CR dropped

passed=0 failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL [$stage]: $*"
}
check() { # DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then pass; else fail "$what"; fi
}
not() { ! "$@"; }
# Lines of a CR LF text file without their CR LF, one per line.
lines() { tr -d '\r' <"$1"; }
