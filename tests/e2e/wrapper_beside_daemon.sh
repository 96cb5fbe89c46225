#!/bin/bash
# contrib/quillmar-session beside binkd's own daemon, as Debian runs it
# ("binkd CONFIG -q -C": it listens and calls out by itself, and its
# configuration names a pid-file), with the real binkd and quillmar.
#
#   wrapper_beside_daemon.sh PATH-TO-QUILLMAR
#
# Node A (1:1/1) runs the daemon and the wrapper with the same binkd
# configuration; node B (1:1/2) answers file requests. Checked: the
# wrapper's "binkd -p" runs beside the daemon and leaves its pid file
# alone; a node busy in a session keeps its requests for the next run and
# does not fail the run; a busy flag older than a day does; once the node
# is free, the next run does its requests.
#
# Exit code 0: all checks passed; 77: binkd is not installed; 1 otherwise.
set -u
if [ $# -ne 1 ]; then
  echo "usage: ${0##*/} PATH-TO-QUILLMAR" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
wrapper=$here/../../contrib/quillmar-session
# shellcheck source=binkd_nodes.sh
. "$here/binkd_nodes.sh"

binkd=$(bn_binkd) || {
  echo "binkd is not installed: skipped"
  exit 77
}
if [ ! -x "$1" ]; then
  echo "no quillmar program at $1" >&2
  exit 1
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-daemon.XXXXXX") || exit 1
daemon_pid=
stop_daemon() {
  [ -n "$daemon_pid" ] || return 0
  kill "$daemon_pid" 2>/dev/null
  for _ in $(seq 1 50); do
    kill -0 "$daemon_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$daemon_pid" 2>/dev/null
  wait "$daemon_pid" 2>/dev/null
  daemon_pid=
}
trap 'stop_daemon; bn_stop_b; rm -rf "$tmp"' EXIT

bn_setup "$tmp/nodes" || exit 1
# B first: a retry on another port writes both configurations anew.
bn_start_b || exit 1
pid_file=$tmp/run/binkd.pid
mkdir -p "$tmp/run"
a_port=$(bn_free_port) || exit 1
cat >>"$BN_A_CFG" <<EOF
listen 127.0.0.1:$a_port
pid-file $pid_file
EOF
prog=$tmp/prog
mkdir -p "$prog"
cp "$1" "$prog/quillmar"
# The wrapper asks quillmar-status, beside quillmar, where quillmar works.
cp "$(dirname "$1")/quillmar-status" "$prog/quillmar-status"
cat >"$prog/QUILLMAR.CFG" <<EOF
INBOUND=$BN_A_INBOUND
OUTBOUND=$BN_A_OUTBOUND
MAXCOUNTER=2
CLOFILE=CLO
BUSYWAIT=3
EOF
req=$BN_A_OUTBOUND/$BN_B_BSO.req
bsy=$BN_A_OUTBOUND/$BN_B_BSO.bsy

passed=0 failed=0
check() { # DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL [$stage]: $what (exit code $rc)"
    sed 's/^/    /' "$tmp/out"
  fi
}
says() { local want; for want; do grep -qF -- "$want" "$tmp/out" || return 1; done; }
b_requests() { grep -c "^REQ $1 " "$BN_B_REQLOG" || true; }
mail_run() { # WRAPPER-OPTIONS...
  bash "$wrapper" -q "$prog/quillmar" -b "$binkd" -c "$BN_A_CFG" "$@" >"$tmp/out" 2>&1 </dev/null
  rc=$?
}

stage="daemon"
"$binkd" "$BN_A_CFG" -q -C </dev/null >>"$tmp/daemon.out" 2>&1 &
daemon_pid=$!
for _ in $(seq 1 100); do
  [ -s "$pid_file" ] && break
  sleep 0.1
done
rc=-
check "the daemon wrote its pid file" [ "$(cat "$pid_file" 2>/dev/null)" = "$daemon_pid" ]
pid_before=$(stat -c '%i %Y' "$pid_file" 2>/dev/null)

# --- beside the daemon: whichever of them calls B, the run succeeds -----
stage="beside the daemon"
printf 'have\n' >"$BN_B_PUB/HAVE.ZIP"
printf 'HAVE.ZIP\r\nLATER.ZIP\r\n' >"$req"
mail_run -P "$BN_B_ADDR"
check "exit 0, silent" [ "$rc:$(wc -c <"$tmp/out")" = 0:0 ]
check "B got the request" [ "$(b_requests HAVE.ZIP)" = 1 ]
check "LATER.ZIP requested again" grep -q LATER.ZIP "$req"
check "the daemon still runs" kill -0 "$daemon_pid"
check "its pid file untouched" [ "$(cat "$pid_file" 2>/dev/null):$(stat -c '%i %Y' "$pid_file" 2>/dev/null)" = "$daemon_pid:$pid_before" ]

# --- B busy in a session: its requests wait, and the run succeeds --------
stage="node busy"
echo 4242 >"$bsy"
mail_run -v
check "exit 0" [ "$rc" = 0 ]
check "OUT named the busy node, the wrapper says why that is no failure" \
  says "quillmar: $bsy: node busy; its requests stay pending for the next OUT" "node(s) busy"
check "B got no request" [ "$(b_requests LATER.ZIP)" = 1 ]
check "LATER.ZIP still waits in the request file" grep -q LATER.ZIP "$req"

# --- a flag older than a day is no session: the run fails ----------------
stage="stale flag"
touch -d '2 days ago' "$bsy"
mail_run
check "exit 100" [ "$rc" = 100 ]
check "says it is probably stale" says "quillmar: $bsy: probably stale"

# --- the node is free: the next run does its requests --------------------
stage="node free"
rm -f "$bsy"
printf 'later\n' >"$BN_B_PUB/LATER.ZIP"
mail_run
check "exit 0, silent" [ "$rc:$(wc -c <"$tmp/out")" = 0:0 ]
check "B got LATER.ZIP requested again" [ "$(b_requests LATER.ZIP)" = 2 ]
check "LATER.ZIP arrived" [ -n "$(find "$BN_A_INBOUND" -maxdepth 1 -iname LATER.ZIP)" ]
check "no request file left" [ ! -e "$req" ]
check "the daemon still runs, its pid file untouched" \
  [ "$(kill -0 "$daemon_pid" && cat "$pid_file"):$(stat -c '%i %Y' "$pid_file" 2>/dev/null)" = "$daemon_pid:$pid_before" ]

if [ "$failed" -ne 0 ]; then
  echo "--- A's binkd log"
  cat "$BN_A_LOG"
  echo "--- requests seen by B"
  cat "$BN_B_REQLOG"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
