#!/bin/bash
# End-to-end run of quillmar beside binkd's daemon, with binkd's hook.
#
#   binkd_daemon.sh PATH-TO-QUILLMAR
#
# Node A (1:1/1) runs binkd as Debian's unit starts it ("binkd CONFIG -q
# -C": it answers calls and calls out by itself whenever a flow file waits),
# with contrib/quillmar-binkd-hook.pl as its perl-hooks and the hook's
# directory as quillmar's SENTDIR. Node B (1:1/2) answers file requests
# from its public directory (srif_handler.sh). A request leaves A in
# whatever session with B comes first, and binkd deletes it afterwards:
#
#   round 1, the daemon calls out by itself:
#     quillmar-request places HAVE.ZIP, LATER.ZIP, NEVER.ZIP (with their
#     flow file); the daemon sends them before any "quillmar IN";
#     another tool writes OTHER.ZIP (password) and OTHERNEVER.ZIP (password)
#     with printf and a flow file, while quillmar's locks are held; the
#     daemon sends them;
#     then contrib/quillmar-session runs, cycle after cycle, and the daemon
#     sends what OUT requests again between the cycles;
#   round 2, the daemon only answers ("-s"), as the README advises:
#     another tool's request (R2OTHER.ZIP, R2OTHERNEVER.ZIP) leaves when B
#     calls A; quillmar-request places R2HAVE.ZIP, R2NEVER.ZIP, which the
#     wrapper's own "binkd -p" sends; the wrapper runs cycle after cycle.
#
# B has HAVE.ZIP, OTHER.ZIP, R2OTHER.ZIP and R2HAVE.ZIP from the start,
# LATER.ZIP once its first request missed it, never the *NEVER* names.
# Every name must end: a file B has arrives and is moved to MOVEFILES
# (requested once more for LATER.ZIP); a file B never has is requested
# 1 + MAXCOUNTER times in all and ends at the end of its counter. At the end no request
# file and no record of the hook is left, QUILLMAR.TMP names none of them,
# and neither binkd's log nor quillmar's holds a password. Last, a hook
# that cannot write its record leaves the session as it is, with one line
# in binkd's log.
#
# Exit code 0: all checks passed; 77: binkd (built with perl) or perl is
# not installed; 1 otherwise. KEEP=1 keeps the scratch directory.
set -u
if [ $# -ne 1 ]; then
  echo "usage: ${0##*/} PATH-TO-QUILLMAR" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
wrapper=$here/../../contrib/quillmar-session
hook_source=$here/../../contrib/quillmar-binkd-hook.pl
# shellcheck source=binkd_nodes.sh
. "$here/binkd_nodes.sh"

binkd=$(bn_binkd) || {
  echo "binkd is not installed: skipped"
  exit 77
}
command -v perl >/dev/null || {
  echo "perl is not installed: skipped"
  exit 77
}
"$binkd" -vv 2>&1 | grep -qw perl || {
  echo "this binkd is built without perl hooks: skipped"
  exit 77
}
if [ ! -x "$1" ] || [ ! -x "$(dirname "$1")/quillmar-request" ] ||
  [ ! -x "$(dirname "$1")/quillmar-status" ]; then
  echo "no quillmar, quillmar-request and quillmar-status at $1" >&2
  exit 1
fi

MAXCOUNTER=2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-daemon.XXXXXX") || exit 1
A_PID=
cleanup() {
  a_stop
  bn_stop_b
  [ -n "${KEEP:-}" ] || rm -rf "$tmp"
}
trap cleanup EXIT

prog=$tmp/prog
transfer=$tmp/transfer
sent=$tmp/sent
hook=$tmp/quillmar-binkd-hook.pl
mkdir -p "$prog" "$transfer"
cp "$hook_source" "$hook"
cp "$1" "$prog/quillmar"
cp "$(dirname "$1")/quillmar-request" "$prog/quillmar-request"
# The wrapper asks quillmar-status, beside quillmar, where quillmar works.
cp "$(dirname "$1")/quillmar-status" "$prog/quillmar-status"

# A answers calls and scans its outbound every second.
BN_A_PORT=$(bn_free_port)
BN_A_EXTRA="rescan-delay 1
call-delay 1
perl-hooks $hook
perl-var quillmar_sentdir $sent"
bn_setup "$tmp/nodes" || exit 1
qlog=$prog/QUILLMAR.LOG
cat >"$prog/QUILLMAR.CFG" <<EOF
; node A of the binkd daemon end-to-end test
BINKDCONFIG=$BN_A_CFG
LOGFILE=$qlog
LOGLEVEL=ALL
MAXCOUNTER=$MAXCOUNTER
CLOFILE=CLO
MOVEFILES=$transfer
SENTDIR=$sent/
EOF
req=$BN_A_OUTBOUND/$BN_B_BSO.req
pending=$prog/QUILLMAR.TMP

# shellcheck source=checks.sh
. "$here/checks.sh"
has_line() { [ -f "$1" ] && lines "$1" | grep -qixF -- "$2"; }
names_line() { [ -f "$1" ] && lines "$1" | grep -qiE "^$2( |\$)"; }
b_requests() { grep -c "^REQ $1 " "$BN_B_REQLOG" || true; }
b_sent() { grep -c "^REQ $1 SENT " "$BN_B_REQLOG" || true; }
in_transfer() { # NAME CONTENT
  local f
  f=$(find "$transfer" -maxdepth 1 -type f -iname "$1" | head -n 1)
  [ -n "$f" ] && [ "$(cat "$f")" = "$2" ]
}
in_inbound() { [ -n "$(find "$BN_A_INBOUND" -maxdepth 1 -iname "$1")" ]; }
a_log_count() { grep -c -- "$1" "$BN_A_LOG" 2>/dev/null || true; }
sessions() { a_log_count "done (.* 1:1/2@fidonet, OK"; }
calls_to_b() { a_log_count "call to $BN_B_ADDR@fidonet"; }
# The records of the hook, and the one whose first line is PATH and that
# holds the LINE (CR LF ends kept).
records() { find "$sent" -maxdepth 1 -type f -name '*.sent' 2>/dev/null | sort; }
record_of() { # PATH LINE...
  local r path=$1 line ok
  shift
  for r in $(records); do
    [ "$(head -n 1 "$r")" = "$path" ] || continue
    ok=1
    for line; do tail -n +2 "$r" | tr -d '\r' | grep -qxF -- "$line" || ok=0; done
    [ "$ok" = 1 ] && { echo "$r"; return 0; }
  done
  return 1
}
mode_of() { stat -c %a "$1" 2>/dev/null; }
log_after() { tail -c +$(($1 + 1)) "$BN_A_LOG" 2>/dev/null | grep -qF -- "$2"; } # OFFSET TEXT

# Waits (at most SECONDS) until COMMAND succeeds.
wait_until() { # SECONDS COMMAND...
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}
# No session runs (no busy flag); and nothing for B waits in A's outbound.
no_busy() { [ -z "$(find "$BN_A_OUTBOUND" -maxdepth 1 -iname '*.bsy')" ]; }
outbound_idle() {
  no_busy && [ -z "$(find "$BN_A_OUTBOUND" -maxdepth 1 \( -iname "$BN_B_BSO.?lo" -o -iname "$BN_B_BSO.req" \))" ]
}
more_sessions_than() { [ "$(sessions)" -gt "$1" ]; }

# A's daemon, as binkd.service starts it (plus SERVER-ONLY-OPTION), in a
# process group of its own, so that stopping it stops its session children.
a_start() { # [-s]
  local offset
  for _ in 1 2 3; do
    offset=$(stat -c %s "$BN_A_LOG" 2>/dev/null || echo 0)
    setsid "$binkd" "$BN_A_CFG" -q -C "$@" </dev/null >>"$BN_A_DIR/stdout" 2>&1 &
    A_PID=$!
    if wait_until 10 log_after "$offset" "listen on 127.0.0.1:$BN_A_PORT"; then
      return 0
    fi
    a_stop
    BN_A_PORT=$(bn_free_port)
    bn_configure "$BN_B_PORT"
  done
  echo "node A's binkd did not start; its log:" >&2
  cat "$BN_A_LOG" >&2 2>/dev/null
  return 1
}
a_stop() {
  [ -n "$A_PID" ] || return 0
  kill -TERM -- "-$A_PID" 2>/dev/null || kill -TERM "$A_PID" 2>/dev/null
  wait_until 5 not bn_alive "$A_PID"
  kill -KILL -- "-$A_PID" 2>/dev/null || true
  wait "$A_PID" 2>/dev/null || true
  A_PID=
}

mail_run() { # one run of contrib/quillmar-session
  bash "$wrapper" -q "$prog/quillmar" -b "$binkd" -c "$BN_A_CFG" \
    >"$tmp/session.out" 2>&1 </dev/null
  local rc=$?
  if [ "$rc" -ne 0 ] || [ -s "$tmp/session.out" ]; then
    fail "quillmar-session exited $rc:"
    sed 's/^/    /' "$tmp/session.out"
  else
    pass
  fi
}
# Where NAME is still tracked: the request file, QUILLMAR.TMP, a record of
# the hook.
where_tracked() { # NAME
  local r
  ! names_line "$req" "$1" || echo -n " request file"
  ! names_line "$pending" "$1" || echo -n " QUILLMAR.TMP"
  for r in $(records); do ! names_line "$r" "$1" || echo -n " ${r##*/}"; done
}
tracked() { # NAME...
  local n
  for n; do [ -z "$(where_tracked "$n")" ] || return 0; done
  return 1
}
# Wrapper cycles until no name of the list is tracked any more: at least
# MAXCOUNTER + 1 (enough for a name B never has), at most MAXCOUNTER + 3.
# After each, SETTLED must come true: the daemon, when it calls out, sends
# what OUT requested again.
cycles() { # SETTLED NAME...
  local i settled=$1
  shift
  for i in $(seq 1 $((MAXCOUNTER + 3))); do
    [ "$i" -le $((MAXCOUNTER + 1)) ] || tracked "$@" || break
    mail_run
    check "cycle $i: $settled" wait_until 30 "$settled"
  done
}
# Every name of the lists ended as it should.
served_ends() { # NAME CONTENT REQUESTS
  check "$1 arrived and was moved to the transfer directory" in_transfer "$1" "$2"
  check "$1 no longer in the inbound" not in_inbound "$1"
  check "$1 requested $3 time(s) in all (B saw $(b_requests "$1"))" [ "$(b_requests "$1")" = "$3" ]
  no_longer_tracked "$1"
}
no_longer_tracked() { # NAME
  local w
  w=$(where_tracked "$1")
  check "$1 no longer tracked (still in:${w:- nothing})" [ -z "$w" ]
}
never_ends() { # NAME
  check "$1 requested 1 + MAXCOUNTER times in all (B saw $(b_requests "$1"))" \
    [ "$(b_requests "$1")" = $((MAXCOUNTER + 1)) ]
  check "log: $1 at the end of its counter" grep -qF "$1 is at end of counter - passed" "$qlog"
  no_longer_tracked "$1"
}

printf 'have from B\n' >"$BN_B_PUB/HAVE.ZIP"
printf 'other from B\n' >"$BN_B_PUB/OTHER.ZIP"
printf 'r2other from B\n' >"$BN_B_PUB/R2OTHER.ZIP"
printf 'r2have from B\n' >"$BN_B_PUB/R2HAVE.ZIP"
printf 'OTHER.ZIP opensesame\nOTHERNEVER.ZIP secret2\n' >"$BN_B_PUB/.passwords"
bn_start_b || exit 1

# --- round 1: the daemon calls out by itself ---------------------------
stage="round 1, quillmar-request"
a_start || exit 1
before=$(sessions)
"$prog/quillmar-request" "$BN_B_ADDR" HAVE.ZIP LATER.ZIP NEVER.ZIP >"$tmp/request.out" 2>&1
check "quillmar-request placed the request and its flow file" \
  grep -qF "$BN_B_ADDR: 3 lines added to $req; flow file $BN_B_BSO.clo created" "$tmp/request.out"
check "the daemon called B by itself and the session ended well" wait_until 30 more_sessions_than "$before"
check "the outbound settles" wait_until 30 outbound_idle
check "B got each request once" [ "$(b_requests HAVE.ZIP):$(b_requests LATER.ZIP):$(b_requests NEVER.ZIP)" = 1:1:1 ]
check "binkd deleted the request file" [ ! -e "$req" ]
check "the hook made its directory, mode 0750" [ "$(mode_of "$sent")" = 750 ]
check "the hook recorded the request file: its path, then its lines" \
  record_of "$req" HAVE.ZIP LATER.ZIP NEVER.ZIP
rec=$(record_of "$req" HAVE.ZIP) && check "the record has mode 0640" [ "$(mode_of "$rec")" = 640 ]
check "the names are followed before any IN (QUILLMAR.TMP, or the record)" tracked HAVE.ZIP LATER.ZIP NEVER.ZIP

stage="round 1, another tool's request"
# quillmar's run lock and the wrapper's lock, held by this script: the
# hook takes neither.
exec {run_lock}>>"$prog/QUILLMAR.LCK" {session_lock}>>"$prog/quillmar-session.lock"
check "QUILLMAR.LCK held" flock -n "$run_lock"
check "quillmar-session.lock held" flock -n "$session_lock"
before=$(sessions)
printf 'OTHER.ZIP !opensesame\r\nOTHERNEVER.ZIP !secret2\r\n' >"$req"
: >"$BN_A_OUTBOUND/$BN_B_BSO.flo"
check "the daemon called B by itself while the locks were held" wait_until 30 more_sessions_than "$before"
check "the outbound settles" wait_until 30 outbound_idle
check "B sent OTHER.ZIP: the password travelled" [ "$(b_sent OTHER.ZIP)" = 1 ]
check "B got OTHERNEVER.ZIP" [ "$(b_requests OTHERNEVER.ZIP)" = 1 ]
check "the hook recorded the lines whole, passwords included" \
  record_of "$req" "OTHER.ZIP !opensesame" "OTHERNEVER.ZIP !secret2"
exec {run_lock}>&- {session_lock}>&-

stage="round 1, cycles"
# LATER.ZIP turns up on B after its first request.
printf 'later from B\n' >"$BN_B_PUB/LATER.ZIP"
cycles outbound_idle HAVE.ZIP LATER.ZIP NEVER.ZIP OTHER.ZIP OTHERNEVER.ZIP
stage="round 1, every name ended"
served_ends HAVE.ZIP 'have from B' 1
served_ends OTHER.ZIP 'other from B' 1
served_ends LATER.ZIP 'later from B' 2
never_ends NEVER.ZIP
never_ends OTHERNEVER.ZIP

# --- round 2: the daemon only answers ---------------------------------
stage="round 2, a call from B"
a_stop
a_start -s || exit 1
calls_before=$(calls_to_b)
printf 'R2OTHER.ZIP\r\nR2OTHERNEVER.ZIP\r\n' >"$req"
: >"$BN_A_OUTBOUND/$BN_B_BSO.flo"
sleep 3
check "the server-only daemon does not call B" [ "$(calls_to_b)" = "$calls_before" ]
before=$(sessions)
"$binkd" -p -P "$BN_A_ADDR@fidonet" "$BN_B_CFG" </dev/null >>"$BN_B_DIR/stdout" 2>&1
check "B called A, the session ended well" more_sessions_than "$before"
check "the outbound settles" wait_until 30 outbound_idle
check "B got the request in its own call" [ "$(b_sent R2OTHER.ZIP):$(b_requests R2OTHERNEVER.ZIP)" = 1:1 ]
check "the hook recorded the request file the daemon sent" record_of "$req" R2OTHER.ZIP R2OTHERNEVER.ZIP

stage="round 2, quillmar-request"
"$prog/quillmar-request" "$BN_B_ADDR" R2HAVE.ZIP R2NEVER.ZIP >"$tmp/request.out" 2>&1
check "quillmar-request placed the request" grep -qF "2 lines added to $req" "$tmp/request.out"
stage="round 2, cycles"
cycles no_busy R2OTHER.ZIP R2OTHERNEVER.ZIP R2HAVE.ZIP R2NEVER.ZIP
stage="round 2, every name ended"
served_ends R2OTHER.ZIP 'r2other from B' 1
served_ends R2HAVE.ZIP 'r2have from B' 1
never_ends R2OTHERNEVER.ZIP
never_ends R2NEVER.ZIP

stage="at the end"
check "no request file left" [ ! -e "$req" ]
check "no record of the hook left" [ -z "$(records)" ]
check "QUILLMAR.TMP names none of them" \
  not grep -qiE '^(R2)?(HAVE|LATER|NEVER|OTHER|OTHERNEVER)\.ZIP' "$pending"
check "no password in binkd's log or quillmar's" not grep -qE 'opensesame|secret2' "$BN_A_LOG" "$qlog"
check "binkd's log: no Perl error, no hook failure" \
  not grep -qE 'Perl .*error|not recorded' "$BN_A_LOG"

# --- a record that cannot be written: the session goes on -----------------
stage="hook failure"
rm -rf "$sent"
: >"$sent"
printf 'FAILED.ZIP !secret2\r\n' >"$req"
: >"$BN_A_OUTBOUND/$BN_B_BSO.flo"
before=$(sessions)
"$binkd" -p "$BN_A_CFG" </dev/null >>"$BN_A_DIR/stdout" 2>&1
check "the session ended well" more_sessions_than "$before"
check "B got the request" [ "$(b_requests FAILED.ZIP)" = 1 ]
check "binkd's log: one line, level 2, no password" \
  [ "$(grep -cF "quillmar: request file $req not recorded: cannot create" "$BN_A_LOG")" = 1 ]
check "binkd's log: no Perl error, no password" not grep -qE 'Perl .*error|secret2' "$BN_A_LOG"
rm -f "$sent"

if [ "$failed" -ne 0 ]; then
  echo "--- quillmar log"
  tr -d '\r' <"$qlog" 2>/dev/null
  echo "--- QUILLMAR.TMP"
  tr -d '\r' <"$pending" 2>/dev/null
  echo "--- requests seen by B"
  cat "$BN_B_REQLOG"
  echo "--- records of the hook"
  records
  echo "--- A's binkd log (hook, sessions)"
  grep -E 'quillmar|Perl|done|sending' "$BN_A_LOG"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
