#!/bin/bash
# Checks a manual page: mandoc's lint at warning level and groff's
# warnings, whichever of them is installed, must report nothing; a blank
# line (which both accept but renders as a stray gap) counts as an error.
# Exit code 77 when neither checker is installed.
set -u
page=${1:?usage: manlint.sh PAGE}
[ -r "$page" ] || { echo "cannot read $page" >&2; exit 1; }
failed=0 ran=0
if command -v mandoc >/dev/null; then
  ran=1
  out=$(mandoc -T lint -W warning "$page" 2>&1) || failed=1
  [ -z "$out" ] || { echo "$out"; failed=1; }
fi
if command -v groff >/dev/null; then
  ran=1
  out=$(groff -ww -man -z "$page" 2>&1) || failed=1
  [ -z "$out" ] || { echo "$out"; failed=1; }
fi
if grep -n '^[[:space:]]*$' "$page"; then
  echo "$page: blank lines (above)"
  failed=1
fi
if [ "$ran" = 0 ]; then
  echo "neither mandoc nor groff is installed: skipped"
  exit 77
fi
[ "$failed" = 0 ] && echo "$page: no warnings"
exit "$failed"
