#!/bin/bash
# End-to-end run of quillmar beside a real binkd.
#
#   binkd_cycle.sh PATH-TO-QUILLMAR
#
# Node A (1:1/1) requests files from node B (1:1/2) over 127.0.0.1. Every
# "mail run" is contrib/quillmar-session: quillmar IN, one "binkd -p" call,
# quillmar OUT. B has HAVE.ZIP from the start, gets LATER.ZIP before the
# second run and never gets NEVER.ZIP. B also has a file with a long name,
# and SECRET.ZIP and LOCKED.ZIP, which it sends only to a request line that
# carries their password: A asks for SECRET.ZIP with the right one and for
# LOCKED.ZIP with a wrong one.
#
# QUILLMAR_SESSION names another wrapper to run (the installed one).
#
# Exit code 0: all checks passed; 77: binkd is not installed; 1 otherwise.
set -u
if [ $# -ne 1 ]; then
  echo "usage: ${0##*/} PATH-TO-QUILLMAR" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
wrapper=${QUILLMAR_SESSION:-$here/../../contrib/quillmar-session}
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

MAXCOUNTER=2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-binkd.XXXXXX") || exit 1
trap 'bn_stop_b; rm -rf "$tmp"' EXIT

bn_setup "$tmp/nodes" || exit 1
prog=$tmp/prog
transfer=$tmp/transfer
mkdir -p "$prog" "$transfer"
cp "$1" "$prog/quillmar"
# The wrapper asks quillmar-status, beside quillmar, where quillmar works.
cp "$(dirname "$1")/quillmar-status" "$prog/quillmar-status"
qlog=$prog/QUILLMAR.LOG
cat >"$prog/QUILLMAR.CFG" <<EOF
; node A of the binkd end-to-end test
INBOUND=$BN_A_INBOUND
OUTBOUND=$BN_A_OUTBOUND
LOGFILE=$qlog
LOGLEVEL=ALL
MAXCOUNTER=$MAXCOUNTER
CLOFILE=CLO
MOVEFILES=$transfer
EOF
req=$BN_A_OUTBOUND/$BN_B_BSO.req
clo=$BN_A_OUTBOUND/$BN_B_BSO.clo
cnt=$prog/QUILLMAR.CNT

# shellcheck source=checks.sh
. "$here/checks.sh"
has_line() { [ -f "$1" ] && lines "$1" | grep -qxF -- "$2"; }
crlf_only() { # every line of the file ends in CR LF
  [ -s "$1" ] && ! grep -qv $'\r$' "$1" && [ "$(tail -c 1 "$1" | od -An -c | tr -d ' ')" = '\n' ]
}
count_in() { grep -cF -- "$2" "$1" 2>/dev/null || true; }
# Requests B's handler has seen for NAME, and whether it could send it.
b_requests() { grep -c "^REQ $1 " "$BN_B_REQLOG" || true; }
b_sent() { grep -c "^REQ $1 SENT " "$BN_B_REQLOG" || true; }
b_denied() { grep -c "^REQ $1 DENIED " "$BN_B_REQLOG" || true; }
in_transfer() { # NAME CONTENT: the file arrived in the transfer dir (any case)
  local f
  f=$(find "$transfer" -maxdepth 1 -type f -iname "$1" | head -n 1)
  [ -n "$f" ] && [ "$(cat "$f")" = "$2" ]
}
in_inbound() { [ -n "$(find "$BN_A_INBOUND" -maxdepth 1 -iname "$1")" ]; }
count_row() { # the counter row for NAME, "NAME N", or nothing
  [ -f "$cnt" ] && lines "$cnt" | awk -v n="$1" 'toupper($1) == n { print $1, $2 }'
}
calls_to_b() { grep -c "call to $BN_B_ADDR@fidonet" "$BN_A_LOG" 2>/dev/null || true; }

log_offset=0
mail_run() { # WRAPPER-OPTIONS...: one run through contrib/quillmar-session
  log_offset=$(stat -c %s "$BN_A_LOG" 2>/dev/null || echo 0)
  bash "$wrapper" -q "$prog/quillmar" -b "$binkd" -c "$BN_A_CFG" "$@" \
    >"$tmp/session.out" 2>&1 </dev/null
  session_rc=$?
  if [ "$session_rc" -ne 0 ]; then
    fail "quillmar-session exited $session_rc:"
    sed 's/^/    /' "$tmp/session.out"
  else
    pass
  fi
  # No left-overs of the program's runs.
  check "no stray output of quillmar-session" [ ! -s "$tmp/session.out" ]
}

bn_start_b || exit 1

# --- first run: HAVE.ZIP arrives, the others are requested again --------
stage="run 1"
long=LONGFILENAME2024-WEEKLY-NODELIST.ZIP
printf 'hello from B\n' >"$BN_B_PUB/have.zip"
printf 'long from B\n' >"$BN_B_PUB/$long"
printf 'secret from B\n' >"$BN_B_PUB/secret.zip"
printf 'locked on B\n' >"$BN_B_PUB/LOCKED.ZIP"
printf 'SECRET.ZIP sesame\nLOCKED.ZIP opensesame\n' >"$BN_B_PUB/.passwords"
printf 'HAVE.ZIP\r\nLATER.ZIP\r\nNEVER.ZIP\r\nSECRET.ZIP !sesame\r\n%s\r\nLOCKED.ZIP !wrong +1734000000\r\n' \
  "$long" >"$req"
# Only a request file so far: binkd calls because of -P.
mail_run -P "$BN_B_ADDR"
check "binkd session with B succeeded" bn_session_ok "$log_offset"
check "B got the request for HAVE.ZIP" [ "$(b_requests HAVE.ZIP)" = 1 ]
check "B got the request for LATER.ZIP" [ "$(b_requests LATER.ZIP)" = 1 ]
check "B got the request for NEVER.ZIP" [ "$(b_requests NEVER.ZIP)" = 1 ]
check "B sent have.zip" [ "$(b_sent HAVE.ZIP)" = 1 ]
check "B sent the file with the long name" [ "$(b_sent "$long")" = 1 ]
check "B sent SECRET.ZIP: the password travelled" [ "$(b_sent SECRET.ZIP)" = 1 ]
check "B refused LOCKED.ZIP: wrong password" [ "$(b_denied LOCKED.ZIP)" = 1 ]
check "the long-named file moved to the transfer directory" in_transfer "$long" 'long from B'
check "SECRET.ZIP moved to the transfer directory" in_transfer SECRET.ZIP 'secret from B'
check "LOCKED.ZIP did not arrive" not in_inbound LOCKED.ZIP
check "the long name not requested again" not has_line "$req" "$long"
check "SECRET.ZIP not requested again" not grep -qi "secret" "$req"
check "LOCKED.ZIP requested again, whole line" has_line "$req" "LOCKED.ZIP !wrong +1734000000"
check "counter row for LOCKED.ZIP, by its file name" [ "$(count_row LOCKED.ZIP)" = "LOCKED.ZIP $MAXCOUNTER" ]
check "no counter row for the arrived files" \
  [ -z "$(count_row SECRET.ZIP)$(count_row "${long^^}")" ]
check "no password in the log" not grep -qE "sesame|wrong" "$qlog"
check "no password in the counter file" not grep -qE "sesame|wrong" "$cnt"
check "log: the long-named file moved" grep -qF "Moved $BN_A_INBOUND/$long to $transfer/$long" "$qlog"
check "HAVE.ZIP moved to the transfer directory" in_transfer have.zip 'hello from B'
check "HAVE.ZIP no longer in the inbound" not in_inbound have.zip
check "request file recreated" [ -f "$req" ]
check "LATER.ZIP requested again" has_line "$req" LATER.ZIP
check "NEVER.ZIP requested again" has_line "$req" NEVER.ZIP
check "HAVE.ZIP not requested again" not has_line "$req" HAVE.ZIP
check "request file has CR LF line ends" crlf_only "$req"
check "flow file created, lower case like the request" [ -f "$clo" ]
check "flow file holds one CR LF" [ "$(od -An -c "$clo" | tr -d ' ')" = '\r\n' ]
check "counter row for LATER.ZIP" [ "$(count_row LATER.ZIP)" = "LATER.ZIP $MAXCOUNTER" ]
check "counter row for NEVER.ZIP" [ "$(count_row NEVER.ZIP)" = "NEVER.ZIP $MAXCOUNTER" ]
check "no counter row for HAVE.ZIP" [ -z "$(count_row HAVE.ZIP)" ]
check "counter file has CR LF line ends" crlf_only "$cnt"
check "log: request file read" grep -qF "Reading Requestfile :$req" "$qlog"
check "log: HAVE.ZIP found in the inbound" grep -qiF "/have.zip exists - passed" "$qlog"
check "log: LATER.ZIP added" grep -qF "File not found : Adding LATER.ZIP to $req" "$qlog"
check "log: flow file created" grep -qF "CLO/FLO-File $clo created" "$qlog"

# --- second run: the flow file alone makes binkd call B; LATER.ZIP arrives
stage="run 2"
printf 'later from B\n' >"$BN_B_PUB/LATER.ZIP"
calls_before=$(calls_to_b)
mail_run
check "binkd called B on its own" [ "$(calls_to_b)" -eq $((calls_before + 1)) ]
check "binkd session with B succeeded" bn_session_ok "$log_offset"
check "B got the request for LATER.ZIP again" [ "$(b_requests LATER.ZIP)" = 2 ]
check "B did not get HAVE.ZIP again" [ "$(b_requests HAVE.ZIP)" = 1 ]
check "LATER.ZIP moved to the transfer directory" in_transfer LATER.ZIP 'later from B'
check "LATER.ZIP no longer in the inbound" not in_inbound LATER.ZIP
check "counter row for LATER.ZIP dropped" [ -z "$(count_row LATER.ZIP)" ]
check "counter row for NEVER.ZIP kept" [ -n "$(count_row NEVER.ZIP)" ]
check "LATER.ZIP not requested again" not has_line "$req" LATER.ZIP
check "NEVER.ZIP requested again" has_line "$req" NEVER.ZIP
check "flow file created again" [ -f "$clo" ]

# --- B is down: the call fails (binkd still exits 0), the request file stays
# and OUT neither appends NEVER.ZIP again nor counts it down ---------------
stage="failed call"
bn_stop_b
row_before=$(count_row NEVER.ZIP)
mail_run
check "binkd logged the failed call" \
  bash -c 'tail -c +$(($1 + 1)) "$2" | grep -q "connection to $3@fidonet failed"' _ "$log_offset" "$BN_A_LOG" "$BN_B_ADDR"
check "NEVER.ZIP still listed once" [ "$(lines "$req" | grep -cxF NEVER.ZIP)" = 1 ]
check "counter row unchanged" [ "$(count_row NEVER.ZIP)" = "$row_before" ]
check "log: found in the request file" grep -qF "Found NEVER.ZIP in requestfile - passed" "$qlog"
bn_start_b || exit 1

# --- further runs: NEVER.ZIP is requested until its counter is used up ---
stage="runs 3+"
runs=3
while [ -f "$req" ] && [ "$runs" -lt $((MAXCOUNTER + 4)) ]; do
  mail_run
  runs=$((runs + 1))
  check "binkd session with B succeeded (run $runs)" bn_session_ok "$log_offset"
done
check "B got NEVER.ZIP requested 1 + MAXCOUNTER times" [ "$(b_requests NEVER.ZIP)" = $((MAXCOUNTER + 1)) ]
check "B got LOCKED.ZIP requested 1 + MAXCOUNTER times" [ "$(b_denied LOCKED.ZIP)" = $((MAXCOUNTER + 1)) ]
check "arrived files were requested once only" \
  [ "$(b_requests SECRET.ZIP):$(b_requests "$long"):$(b_requests HAVE.ZIP)" = 1:1:1 ]
check "log: NEVER.ZIP added MAXCOUNTER times" \
  [ "$(count_in "$qlog" "File not found : Adding NEVER.ZIP to")" = "$MAXCOUNTER" ]
check "log: NEVER.ZIP at end of counter" grep -qF "NEVER.ZIP is at end of counter - passed" "$qlog"
check "no request file left" [ ! -f "$req" ]
check "no flow file left" [ -z "$(find "$BN_A_OUTBOUND" -maxdepth 1 -iname "$BN_B_BSO.?lo")" ]

stage="quiet run"
calls_before=$(calls_to_b)
mail_run
check "nothing to send: binkd does not call" [ "$(calls_to_b)" = "$calls_before" ]
check "NEVER.ZIP not requested any more" [ "$(b_requests NEVER.ZIP)" = $((MAXCOUNTER + 1)) ]
check "no request file created" [ ! -f "$req" ]

stage="log"
runs=$((runs + 1))
check "log: one IN and one OUT pass per run" \
  [ "$(count_in "$qlog" "IN-Linking:"):$(count_in "$qlog" "OUT-Linking:")" = "$runs:$runs" ]
check "log: every pass started and ended" \
  [ "$(count_in "$qlog" " started on "):$(count_in "$qlog" "End of session...")" = "$((2 * runs)):$((2 * runs))" ]
# The whole story, in this order.
story=(
  "IN-Linking:"
  "Reading Requestfile :$req"
  "OUT-Linking:"
  "exists - passed"
  "CLO/FLO-File $clo created"
  "File not found : Adding LATER.ZIP to $req"
  "End of session..."
  "IN-Linking:"
  "OUT-Linking:"
  "exists - passed"
  "File not found : Adding NEVER.ZIP to $req"
  "NEVER.ZIP is at end of counter - passed"
)
in_order() {
  local i=0 line
  while IFS= read -r line; do
    line=${line%$'\r'}
    [ "$i" -lt ${#story[@]} ] || break
    [[ $line == *"${story[$i]}"* ]] && i=$((i + 1))
  done <"$qlog"
  [ "$i" -eq ${#story[@]} ] || {
    echo "    log stops matching at: ${story[$i]}"
    return 1
  }
}
check "log tells the story in order" in_order
check "log has CR LF line ends" crlf_only "$qlog"

# --- a second network: the configuration names binkd's, a request for a
# node of fsxnet is placed with quillmar-request, and one mail run follows
# it in that domain's tree --------------------------------------------------
stage="second network"
bn_stop_b
bn_add_network || exit 1
bn_start_b || exit 1
cp "$(dirname "$1")/quillmar-request" "$prog/quillmar-request"
cat >"$prog/QUILLMAR.CFG" <<EOF
; node A of the binkd end-to-end test, in every network its binkd knows
BINKDCONFIG=$BN_A_CFG
LOGFILE=$qlog
MAXCOUNTER=$MAXCOUNTER
CLOFILE=CLO
MOVEFILES=$transfer
EOF
fsx_req=$BN_A_FSX_OUTBOUND/$BN_B_FSX_BSO.req
printf 'from fsxnet\n' >"$BN_B_PUB/FSX.ZIP"
"$prog/quillmar-request" "$BN_B_FSX_ADDR@fsxnet" FSX.ZIP FSXNEVER.ZIP >"$tmp/request.out" 2>&1
check "quillmar-request placed the request" \
  grep -qxF "$BN_B_FSX_ADDR@fsxnet: 2 lines added to $fsx_req; flow file $BN_B_FSX_BSO.clo created" "$tmp/request.out"
fsx_calls() { grep -c "call to $BN_B_FSX_ADDR@fsxnet" "$BN_A_LOG" || true; }
calls_before=$(fsx_calls)
mail_run
check "binkd called B in fsxnet" [ "$(fsx_calls)" -eq $((calls_before + 1)) ]
check "IN named the request file by its domain" \
  has_line "$prog/QUILLMAR.TMP" "##fsxnet/fsxnet/$BN_B_FSX_BSO.req"
check "B sent FSX.ZIP" [ "$(b_sent FSX.ZIP)" = 1 ]
check "FSX.ZIP moved to the transfer directory" in_transfer FSX.ZIP 'from fsxnet'
check "FSXNEVER.ZIP requested again in fsxnet's outbound" has_line "$fsx_req" FSXNEVER.ZIP
check "FSX.ZIP not requested again" not has_line "$fsx_req" FSX.ZIP
check "flow file beside it" [ -f "$BN_A_FSX_OUTBOUND/$BN_B_FSX_BSO.clo" ]
check "nothing requested in fidonet's outbound" [ ! -f "$req" ]

# --- what the sysop sees: a successful run prints the warnings of the
# configuration, each once with one prefix and nothing else; binkd's
# progress lines ("percents", on in Debian's sample configuration) never
# reach the output, its log lines do ---------------------------------------
stage="warnings and progress"
printf 'INBOUND=%s\nMAXCOUNTR=3\n' "$BN_A_INBOUND" >>"$prog/QUILLMAR.CFG"
printf 'percents\nconlog 4\n' >>"$BN_A_CFG"
# binkd as the wrapper runs it, its standard output kept as it came.
cat >"$tmp/binkd-copy" <<EOF
#!/bin/bash
"$binkd" "\$@" | tee -a "$tmp/binkd.stdout"
exit "\${PIPESTATUS[0]}"
EOF
chmod +x "$tmp/binkd-copy"
warned_run() { # WRAPPER-OPTIONS...: a run for FSX.ZIP, requested again
  "$prog/quillmar-request" "$BN_B_FSX_ADDR@fsxnet" FSX.ZIP >/dev/null 2>&1
  bash "$wrapper" -q "$prog/quillmar" -b "$tmp/binkd-copy" -c "$BN_A_CFG" "$@" >"$tmp/session.out" 2>&1 </dev/null
  session_rc=$?
}
warned_run
cfg_at="quillmar: warning: $prog/QUILLMAR.CFG"
check "a successful run: exit 0" [ "$session_rc" = 0 ]
check "it prints the two warnings, once each, and nothing else" \
  [ "$(cat "$tmp/session.out")" = "$cfg_at line 8: \"MAXCOUNTR\" is no configuration key; the line is ignored
$cfg_at: INBOUND= is set as well as BINKDCONFIG=; the inbound and inbound-nonsecure of $BN_A_CFG are used" ]
warned_run -v
check "binkd printed its progress" grep -q '%'$'\r' "$tmp/binkd.stdout"
check "-v: binkd's log lines shown" grep -qF "done (to $BN_B_FSX_ADDR@fsxnet, OK" "$tmp/session.out"
check "-v: no progress line" not grep -qE $'[0-9]%($|\r)' "$tmp/session.out"
check "-v: no carriage return" not grep -q $'\r' "$tmp/session.out"

if [ "$failed" -ne 0 ]; then
  echo "--- quillmar log"
  cat "$qlog" 2>/dev/null | tr -d '\r'
  echo "--- requests seen by B"
  cat "$BN_B_REQLOG"
  echo "--- A outbound"
  ls -l "$BN_A_OUTBOUND" "$BN_A_DIR/fsxnet" 2>&1
  echo "--- quillmar-request"
  cat "$tmp/request.out" 2>/dev/null
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
