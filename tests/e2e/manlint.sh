#!/bin/bash
# Checks manual pages: mandoc's lint at warning level and groff's
# warnings, whichever of them is installed, must report nothing; a blank
# line (which both accept but renders as a stray gap) counts as an error.
# Exit code 77 when neither checker is installed.
set -u
[ "$#" -gt 0 ] || { echo "usage: manlint.sh PAGE..." >&2; exit 1; }
failed=0 ran=0
for page in "$@"; do
  [ -r "$page" ] || { echo "cannot read $page" >&2; exit 1; }
  bad=0
  if command -v mandoc >/dev/null; then
    ran=1
    out=$(mandoc -T lint -W warning "$page" 2>&1) || bad=1
    [ -z "$out" ] || { echo "$out"; bad=1; }
  fi
  if command -v groff >/dev/null; then
    ran=1
    out=$(groff -ww -man -z "$page" 2>&1) || bad=1
    [ -z "$out" ] || { echo "$out"; bad=1; }
  fi
  if grep -n '^[[:space:]]*$' "$page"; then
    echo "$page: blank lines (above)"
    bad=1
  fi
  if [ "$bad" = 0 ]; then
    [ "$ran" = 0 ] || echo "$page: no warnings"
  else
    failed=1
  fi
done
if [ "$ran" = 0 ]; then
  echo "neither mandoc nor groff is installed: skipped"
  exit 77
fi
exit "$failed"
