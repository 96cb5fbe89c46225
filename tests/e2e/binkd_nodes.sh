# shellcheck shell=bash disable=SC2034 # a library: its variables are used by the scripts that source it
# Sourced by the binkd end-to-end test and by scripts/demo; safe under
# "set -e".
#
# Two FidoNet nodes talking binkp over 127.0.0.1, each with its own binkd
# configuration, inbound, BSO outbound and log below one scratch directory:
#   node A, 1:1/1: only calls out ("binkd -p"), the node quillmar works for;
#   node B, 1:1/2: a binkd server answering file requests from its public
#                  directory through srif_handler.sh.
#
#   bn_setup DIR    lay out both nodes below DIR and set the BN_* variables
#   bn_start_b      start node B's server (sets BN_B_PID), wait until it listens
#   bn_stop_b       stop it again (by its process id; bounded wait)
#   bn_session_ok   true if A's binkd log has a successful session with B
#                   after byte offset $1 (default 0) of the log
#   bn_add_network  both nodes join a second network, fsxnet (zone 21,
#                   outbound tree NODE/fsxnet), where B is also 21:1/100;
#                   takes effect for B at its next start
#
# Set before bn_setup (or before a bn_configure), for a node A that also
# answers calls, as binkd's daemon does:
#   BN_A_PORT       A listens on 127.0.0.1 at this port, and B knows it there
#   BN_A_EXTRA      lines appended to A's configuration
#
# Layout (all below DIR):
#   A/binkd.cfg A/binkd.log A/inbound A/outbound
#   B/binkd.cfg B/binkd.log B/inbound B/outbound B/pub B/requests.log
#   B/srif_handler.sh (copied, so the path in B's config has no blanks)

BN_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BN_A_ADDR=1:1/1
BN_B_ADDR=1:1/2
BN_B_PID=
BN_A_PORT=${BN_A_PORT:-}
BN_A_EXTRA=${BN_A_EXTRA:-}
BN_B_FSX_ADDR=21:1/100
BN_B_FSX_BSO=00010064
BN_FSX=

bn_binkd() {
  if [ -n "${BINKD:-}" ]; then
    echo "$BINKD"
  elif command -v binkd >/dev/null 2>&1; then
    command -v binkd
  elif [ -x /usr/sbin/binkd ]; then
    echo /usr/sbin/binkd
  else
    return 1
  fi
}

# A high port on 127.0.0.1 that nothing listens on right now.
bn_free_port() {
  local i p
  for i in $(seq 1 100); do
    p=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      echo "$p"
      return 0
    fi
  done
  return 1
}

bn_write_config() { # NODE-DIR OWN-ADDR NAME
  cat >"$1/binkd.cfg" <<CFG
# binkd configuration of test node $2 (written by binkd_nodes.sh)
domain fidonet $1/outbound 1
address $2@fidonet
sysname "$3"
sysop "Sysop $3"
location "Loopback"
nodeinfo 115200,TCP,BINKP
log $1/binkd.log
loglevel 4
conlog 0
inbound $1/inbound
inbound-nonsecure $1/inbound
CFG
}

bn_setup() {
  BN_ROOT=$1
  BN_A_DIR=$BN_ROOT/A
  BN_B_DIR=$BN_ROOT/B
  BN_A_INBOUND=$BN_A_DIR/inbound
  BN_A_OUTBOUND=$BN_A_DIR/outbound
  BN_A_CFG=$BN_A_DIR/binkd.cfg
  BN_A_LOG=$BN_A_DIR/binkd.log
  BN_B_INBOUND=$BN_B_DIR/inbound
  BN_B_OUTBOUND=$BN_B_DIR/outbound
  BN_B_PUB=$BN_B_DIR/pub
  BN_B_CFG=$BN_B_DIR/binkd.cfg
  BN_B_LOG=$BN_B_DIR/binkd.log
  BN_B_REQLOG=$BN_B_DIR/requests.log
  # The BSO names of each node as seen from the other one.
  BN_B_BSO=00010002
  BN_A_BSO=00010001
  mkdir -p "$BN_A_INBOUND" "$BN_A_OUTBOUND" "$BN_B_INBOUND" "$BN_B_OUTBOUND" "$BN_B_PUB" || return 1
  cp "$BN_HERE/srif_handler.sh" "$BN_B_DIR/srif_handler.sh" && chmod +x "$BN_B_DIR/srif_handler.sh" || return 1
  : >"$BN_B_REQLOG"
  bn_configure "$(bn_free_port)"
}

bn_configure() { # PORT-OF-B
  local a_host=-
  BN_B_PORT=$1
  [ -z "$BN_A_PORT" ] || a_host=127.0.0.1:$BN_A_PORT
  bn_write_config "$BN_A_DIR" "$BN_A_ADDR" "Node A"
  echo "node $BN_B_ADDR@fidonet 127.0.0.1:$BN_B_PORT -" >>"$BN_A_CFG"
  [ -z "$BN_A_PORT" ] || echo "listen 127.0.0.1:$BN_A_PORT" >>"$BN_A_CFG"
  [ -z "$BN_A_EXTRA" ] || printf '%s\n' "$BN_A_EXTRA" >>"$BN_A_CFG"
  bn_write_config "$BN_B_DIR" "$BN_B_ADDR" "Node B"
  cat >>"$BN_B_CFG" <<CFG
listen 127.0.0.1:$BN_B_PORT
exec "$BN_B_DIR/srif_handler.sh $BN_B_PUB $BN_B_REQLOG *S" *.req
node $BN_A_ADDR@fidonet $a_host -
CFG
  if [ -n "$BN_FSX" ]; then
    echo "domain fsxnet $BN_A_DIR/fsxnet 21" >>"$BN_A_CFG"
    echo "node $BN_B_FSX_ADDR@fsxnet 127.0.0.1:$BN_B_PORT -" >>"$BN_A_CFG"
    echo "domain fsxnet $BN_B_DIR/fsxnet 21" >>"$BN_B_CFG"
    echo "address $BN_B_ADDR@fidonet $BN_B_FSX_ADDR@fsxnet" >>"$BN_B_CFG"
  fi
}

bn_add_network() {
  BN_FSX=1
  BN_A_FSX_OUTBOUND=$BN_A_DIR/fsxnet
  mkdir -p "$BN_A_DIR/fsxnet" "$BN_B_DIR/fsxnet" || return 1
  bn_configure "$BN_B_PORT"
}

bn_start_b() {
  local binkd attempt i
  binkd=$(bn_binkd) || { echo "binkd not found" >&2; return 1; }
  for attempt in 1 2 3; do
    "$binkd" -s "$BN_B_CFG" </dev/null >>"$BN_B_DIR/stdout" 2>&1 &
    BN_B_PID=$!
    for i in $(seq 1 100); do
      if grep -q "listen on 127.0.0.1:$BN_B_PORT" "$BN_B_LOG" 2>/dev/null; then
        return 0
      fi
      kill -0 "$BN_B_PID" 2>/dev/null || break
      sleep 0.1
    done
    bn_stop_b
    # Somebody took the port in between: try another one.
    bn_configure "$(bn_free_port)"
  done
  echo "node B's binkd did not start; its log:" >&2
  cat "$BN_B_LOG" >&2 2>/dev/null
  return 1
}

# True while process PID runs (an exited child that was not waited for yet
# does not).
bn_alive() {
  local state
  state=$(sed -n 's/^[^)]*) \(.\).*/\1/p' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

bn_stop_b() {
  local i
  [ -n "$BN_B_PID" ] || return 0
  kill "$BN_B_PID" 2>/dev/null || true
  for i in $(seq 1 50); do
    bn_alive "$BN_B_PID" || break
    sleep 0.1
  done
  kill -KILL "$BN_B_PID" 2>/dev/null || true
  wait "$BN_B_PID" 2>/dev/null || true
  BN_B_PID=
  return 0
}

bn_session_ok() { # [OFFSET]
  tail -c +"$((${1:-0} + 1))" "$BN_A_LOG" 2>/dev/null |
    grep -q "done (to $BN_B_ADDR@fidonet, OK"
}
