#!/bin/bash
# File request handler for binkd:
#   exec "srif_handler.sh PUBDIR LOGFILE *S" *.req
# Reads the request list named in the SRIF file binkd passes, and for every
# requested name that matches a regular file in PUBDIR (letter case ignored,
# "?" and "*" allowed) adds "+<path>" to the response list, so that binkd
# sends the file in the same session and leaves it in PUBDIR.
# Appends "REQ <name> SENT <path>" or "REQ <name> MISSING" to LOGFILE.
set -u
if [ $# -ne 3 ]; then
  echo "usage: ${0##*/} PUBDIR LOGFILE SRIF" >&2
  exit 2
fi
pub=$1 log=$2 srif=$3

reqlist='' resplist='' aka=''
while read -r key value || [ -n "$key" ]; do
  value=${value%$'\r'}
  case ${key,,} in
    requestlist) reqlist=$value ;;
    responselist) resplist=$value ;;
    aka) [ -n "$aka" ] || aka=$value ;;
  esac
done <"$srif"
if [ ! -r "$reqlist" ] || [ -z "$resplist" ]; then
  echo "${0##*/}: no RequestList/ResponseList in $srif" >&2
  exit 1
fi

shopt -s nullglob
{
  echo "REQUEST from ${aka:-unknown} ($(wc -l <"$reqlist") lines)"
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%$'\r'}
    # A request line is "name [!password] [+time]": only the name matters here.
    read -r name _ <<<"$line"
    [ -n "$name" ] || continue
    found=0
    if [[ $name != */* && $name != .* ]]; then
      for f in "$pub"/*; do
        base=${f##*/}
        # Unquoted right side: "?" and "*" in the request work as wildcards.
        [[ -f $f && ${base,,} == ${name,,} ]] || continue
        printf '+%s\n' "$f" >>"$resplist"
        echo "REQ $name SENT $f"
        found=1
      done
    fi
    [ $found = 1 ] || echo "REQ $name MISSING"
  done <"$reqlist"
} >>"$log"
exit 0
