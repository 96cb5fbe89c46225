#!/bin/bash
# File request handler for binkd:
#   exec "srif_handler.sh PUBDIR LOGFILE *S" *.req
# Reads the request list named in the SRIF file binkd passes, and for every
# requested name that matches a regular file in PUBDIR (letter case ignored,
# "?" and "*" allowed) adds "+<path>" to the response list, so that binkd
# sends the file in the same session and leaves it in PUBDIR.
# A file named in PUBDIR/.passwords ("<file name> <password>" lines) is sent
# only to a request line that carries "!<password>" after the name.
# Appends "REQ <name> SENT <path>", "REQ <name> DENIED <path>" or
# "REQ <name> MISSING" to LOGFILE (never the password).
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

# The password that protects file NAME (letter case ignored), if any.
password_of() {
  [ -f "$pub/.passwords" ] || return 0
  local file word
  while read -r file word _ || [ -n "$file" ]; do
    [[ ${file,,} == "${1,,}" ]] && printf '%s' "${word%$'\r'}"
  done <"$pub/.passwords"
}

shopt -s nullglob
{
  echo "REQUEST from ${aka:-unknown} ($(wc -l <"$reqlist") lines)"
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%$'\r'}
    # A request line is "name [!password] [+time|-time]".
    read -r name rest <<<"$line"
    [ -n "$name" ] || continue
    given=''
    read -ra words <<<"$rest"
    for word in "${words[@]}"; do
      [[ $word == '!'* ]] && given=${word#!}
    done
    found=0
    if [[ $name != */* && $name != .* ]]; then
      for f in "$pub"/*; do
        base=${f##*/}
        # Unquoted right side: "?" and "*" in the request work as wildcards.
        # shellcheck disable=SC2053
        [[ -f $f && ${base,,} == ${name,,} ]] || continue
        found=1
        wanted=$(password_of "$base")
        if [ -n "$wanted" ] && [ "$given" != "$wanted" ]; then
          echo "REQ $name DENIED $f"
          continue
        fi
        printf '+%s\n' "$f" >>"$resplist"
        echo "REQ $name SENT $f"
      done
    fi
    [ $found = 1 ] || echo "REQ $name MISSING"
  done <"$reqlist"
} >>"$log"
exit 0
