#!/bin/bash
# Checks contrib/quillmar-session against stand-in quillmar and binkd
# programs that record how they were called and fail on request: order of
# the steps, what runs after a failure, the marker of an owed OUT, exit
# codes, silence on success, the binkd arguments, the lock and the refusal
# to run as another user than the owner of the working files.
#
# Run as root, the wrapper runs as the unprivileged user nobody, which owns
# the scratch program directory, and root itself is the wrong user.
set -u
here=$(cd "$(dirname "$0")" && pwd)
wrapper=$here/../../contrib/quillmar-session

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-wrapper.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"

prog=$tmp/prog
mkdir -p "$prog" "$tmp/scratch"
calls=$prog/calls
# Stand-ins: append "<name> <args>" to $CALLS, print a marker, and exit with
# the code given in FAIL_<name> (0 when unset). binkd kills the wrapper, as
# a reboot would, when KILL_binkd is set.
cat >"$prog/quillmar" <<'EOF'
#!/bin/bash
echo "quillmar $*" >>"$CALLS"
echo "quillmar says: pass $1"
var=FAIL_$1
exit "${!var:-0}"
EOF
cat >"$tmp/binkd" <<'EOF'
#!/bin/bash
echo "binkd $*" >>"$CALLS"
echo "binkd says: polling"
[ -z "${KILL_binkd:-}" ] || kill -KILL "$PPID"
exit "${FAIL_binkd:-0}"
EOF
chmod +x "$prog/quillmar" "$tmp/binkd"
echo "# dummy" >"$tmp/binkd.cfg"
marker=$prog/quillmar-session.out-pending

# The user the node runs as: nobody when the test runs as root.
if [ "$(id -u)" = 0 ]; then
  node_user=nobody
  chown -R nobody: "$prog" "$tmp/scratch"
  as_node() { setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups -- "$@"; }
else
  node_user=$(id -un)
  as_node() { "$@"; }
fi

passed=0 failed=0
check() { # DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $what"
    echo "  exit code: $rc"
    echo "  calls: $(tr '\n' ';' 2>/dev/null <"$calls")"
    echo "  output: $(cat "$tmp/out")"
  fi
}

run_by() { # RUNNER ENV-ASSIGNMENTS... -- WRAPPER-ARGS...
  local runner=$1 envs=()
  shift
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  as_node rm -f "$calls"
  "$runner" env CALLS="$calls" TMPDIR="$tmp/scratch" "${envs[@]}" bash "$wrapper" \
    -q "$prog/quillmar" -b "$tmp/binkd" -c "$tmp/binkd.cfg" "$@" >"$tmp/out" 2>&1 </dev/null
  rc=$?
}
run() { run_by as_node "$@"; }
as_self() { "$@"; }
calls_made() { tr '\n' ';' 2>/dev/null <"$calls"; }

IN="quillmar IN;" OUT="quillmar OUT;" BINKD="binkd -p $tmp/binkd.cfg;"
# Table: environment | extra options | exit code | calls made | output shown?
# | marker left?
cases=(
  "|| 0 |$IN$BINKD$OUT| no | no"
  "FAIL_IN=100 || 100 |$IN$BINKD| yes | no"
  "FAIL_IN=100 FAIL_binkd=1 || 100 |$IN$BINKD| yes | no"
  "FAIL_binkd=1 || 1 |$IN$BINKD$OUT| yes | no"
  "FAIL_OUT=100 || 100 |$IN$BINKD$OUT| yes | yes"
  "FAIL_binkd=3 FAIL_OUT=100 || 3 |$IN$BINKD$OUT| yes | yes"
  "|-P 1:2/3| 0 |${IN}binkd -p -P 1:2/3 $tmp/binkd.cfg;$OUT| no | no"
  "|--poll=1:2/3 --verbose| 0 |${IN}binkd -p -P 1:2/3 $tmp/binkd.cfg;$OUT| yes | no"
)
for c in "${cases[@]}"; do
  IFS='|' read -r envs opts want_rc want_calls want_output want_marker <<<"$c"
  as_node rm -f "$marker"
  # shellcheck disable=SC2086 # word splitting of the table cells is wanted
  run $envs -- $opts
  check "[$c] exit code" [ "$rc" = "${want_rc// /}" ]
  check "[$c] steps" [ "$(calls_made)" = "$want_calls" ]
  if [ "${want_output// /}" = yes ]; then
    check "[$c] output shown" grep -q "quillmar says: pass IN" "$tmp/out"
  else
    check "[$c] silent" [ ! -s "$tmp/out" ]
  fi
  if [ "${want_marker// /}" = yes ]; then
    check "[$c] marker left" [ -f "$marker" ]
  else
    check "[$c] no marker" [ ! -e "$marker" ]
  fi
done

# Output of a failing binkd is shown together with the quillmar steps.
run FAIL_binkd=1 --
check "binkd output shown" grep -q "binkd says: polling" "$tmp/out"
check "OUT output shown" grep -q "quillmar says: pass OUT" "$tmp/out"
run FAIL_IN=100 --
check "failed IN: says that binkd ran without tracking" grep -q "without request tracking" "$tmp/out"

# An owed OUT: the run after a failed OUT starts with OUT; while that OUT
# keeps failing, IN waits but binkd still runs; the first OUT that succeeds
# clears the marker and the run goes on with IN, binkd and OUT.
as_node rm -f "$marker"
run FAIL_OUT=100 --
check "failed OUT leaves the marker" [ -f "$marker" ]
run FAIL_OUT=100 --
check "owed OUT fails again: exit code of OUT" [ "$rc" = 100 ]
check "owed OUT fails again: OUT, then binkd only" [ "$(calls_made)" = "$OUT$BINKD" ]
check "owed OUT fails again: marker stays" [ -f "$marker" ]
check "owed OUT fails again: says so" grep -q "still owed" "$tmp/out"
run --
check "owed OUT succeeds: exit 0" [ "$rc" = 0 ]
check "owed OUT succeeds: OUT, then a whole cycle" [ "$(calls_made)" = "$OUT$IN$BINKD$OUT" ]
check "owed OUT succeeds: marker gone" [ ! -e "$marker" ]
check "owed OUT succeeds: silent" [ ! -s "$tmp/out" ]
run FAIL_OUT=100 --
run FAIL_IN=100 --
check "owed OUT succeeds, IN fails: exit code of IN" [ "$rc" = 100 ]
check "owed OUT succeeds, IN fails: OUT, IN, binkd" [ "$(calls_made)" = "$OUT$IN$BINKD" ]
check "owed OUT succeeds, IN fails: no marker" [ ! -e "$marker" ]

# A run killed during the session (after IN) owes its OUT too.
run KILL_binkd=1 --
check "killed run: marker left" [ -f "$marker" ]
run --
check "after a killed run: OUT first" [ "$(calls_made)" = "$OUT$IN$BINKD$OUT" ]
check "after a killed run: marker gone" [ ! -e "$marker" ]

# The lock: while another holder has it, nothing runs and the exit code is 75;
# the default lock lives beside the quillmar executable.
lockfile=$prog/quillmar-session.lock
exec 8>>"$lockfile"
flock -n 8
run --
check "held lock: exit 75" [ "$rc" = 75 ]
check "held lock: nothing runs" [ ! -s "$calls" ]
start=$SECONDS
run -- --wait 1
check "held lock with --wait 1: exit 75" [ "$rc" = 75 ]
check "held lock with --wait 1: waited" [ $((SECONDS - start)) -ge 1 ]
exec 8>&-
run --
check "released lock: runs" [ "$rc:$(calls_made)" = "0:$IN$BINKD$OUT" ]

# A lock file the node's user cannot write (left by a run as root) is no
# obstacle: an existing lock file is only opened for reading.
if [ "$(id -u)" = 0 ]; then
  chown root: "$lockfile"
fi
chmod 444 "$lockfile"
run --
check "read-only lock file: runs" [ "$rc:$(calls_made)" = "0:$IN$BINKD$OUT" ]
rm -f "$lockfile"

# Working files linked into a directory of their own: the lock and the
# marker go there, beside the pending requests.
mkdir "$tmp/state"
[ "$(id -u)" != 0 ] || chown nobody: "$tmp/state"
ln -s "$tmp/state/QUILLMAR.TMP" "$prog/QUILLMAR.TMP"
ln -s "$tmp/state/QUILLMAR.CNT" "$prog/QUILLMAR.CNT"
run FAIL_OUT=100 --
check "linked working files: lock beside their target" [ -f "$tmp/state/quillmar-session.lock" ]
check "linked working files: marker beside their target" [ -f "$tmp/state/quillmar-session.out-pending" ]
check "linked working files: nothing in the program directory" \
  [ ! -e "$lockfile" ] && [ ! -e "$marker" ]
rm -f "$prog/QUILLMAR.TMP" "$prog/QUILLMAR.CNT"

# Another user than the owner of the working files is refused with one line
# that says what to run instead, and nothing runs.
refused() { # WHAT-THE-LINE-SAYS...
  local want
  [ "$rc" = 77 ] && [ ! -s "$calls" ] && [ "$(wc -l <"$tmp/out")" = 1 ] || return 1
  for want in "$@"; do grep -qF -- "$want" "$tmp/out" || return 1; done
}
if [ "$(id -u)" = 0 ]; then
  run_by as_self -- -P 1:2/3
  check "root, no working files, directory of nobody: refused" \
    refused "$prog belongs to nobody" "sudo -u nobody $wrapper -q $prog/quillmar"
  check "refused: no lock file made" [ ! -e "$lockfile" ]
  as_node touch "$prog/QUILLMAR.CNT"
  chown root: "$prog"
  run_by as_self --
  check "root, QUILLMAR.CNT of nobody: refused" refused "$prog/QUILLMAR.CNT belongs to nobody"
  chown root: "$prog/QUILLMAR.CNT"
  chown nobody: "$prog"
  run --
  check "nobody, QUILLMAR.CNT of root: refused" \
    refused "$prog/QUILLMAR.CNT belongs to root" "chown nobody: $prog/QUILLMAR.CNT"
  rm -f "$prog/QUILLMAR.CNT"
else
  # A working file of another user: a link to a directory of root's.
  ln -s / "$prog/QUILLMAR.TMP"
  run --
  check "QUILLMAR.TMP of root: refused" refused "$prog/QUILLMAR.TMP belongs to root"
  rm -f "$prog/QUILLMAR.TMP"
fi
as_node touch "$prog/QUILLMAR.TMP" "$prog/QUILLMAR.CNT"
run --
check "working files of the node's user ($node_user): runs" [ "$rc" = 0 ]

# umask reaches the programs.
cat >"$prog/quillmar" <<'EOF'
#!/bin/bash
echo "quillmar $1 $(umask)" >>"$CALLS"
EOF
run -- --umask 002
check "umask passed on" grep -q "quillmar IN 0002" "$calls"

# Bad usage.
run -- --frobnicate
check "unknown option: exit 2" [ "$rc" = 2 ]
check "unknown option: nothing runs" [ ! -s "$calls" ]
run -- --umask 9x
check "bad umask: exit 2" [ "$rc" = 2 ]
bash "$wrapper" --help >"$tmp/out" 2>&1
rc=$?
check "--help: exit 0" [ "$rc" = 0 ]
check "--help: usage" grep -q '^Usage: quillmar-session' "$tmp/out"
run -- -c "$tmp/missing.cfg"
check "missing binkd config: exit 100" [ "$rc" = 100 ]

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
