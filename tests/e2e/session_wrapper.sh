#!/bin/bash
# Checks contrib/quillmar-session against stand-in quillmar and binkd
# programs that record how they were called and fail on request:
# order of the steps, what runs after a failure, exit codes, silence on
# success, the binkd arguments and the lock.
set -u
here=$(cd "$(dirname "$0")" && pwd)
wrapper=$here/../../contrib/quillmar-session

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-wrapper.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT

mkdir -p "$tmp/prog"
calls=$tmp/calls
# Stand-ins: append "<name> <args>" to $calls, print a marker, and exit with
# the code given in FAIL_<name> (0 when unset).
cat >"$tmp/prog/quillmar" <<'EOF'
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
exit "${FAIL_binkd:-0}"
EOF
chmod +x "$tmp/prog/quillmar" "$tmp/binkd"
echo "# dummy" >"$tmp/binkd.cfg"
export CALLS=$calls

passed=0 failed=0
check() { # DESCRIPTION CONDITION...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $what"
    echo "  exit code: $rc"
    echo "  calls: $(tr '\n' ';' <"$calls" 2>/dev/null)"
    echo "  output: $(cat "$tmp/out")"
  fi
}

run() { # ENV-ASSIGNMENTS... -- WRAPPER-ARGS...
  local envs=()
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  : >"$calls"
  env "${envs[@]}" bash "$wrapper" -q "$tmp/prog/quillmar" -b "$tmp/binkd" \
    -c "$tmp/binkd.cfg" "$@" >"$tmp/out" 2>&1 </dev/null
  rc=$?
}

# Table: environment | extra options | exit code | calls made | output shown?
cases=(
  "|| 0 |quillmar IN;binkd -p $tmp/binkd.cfg;quillmar OUT;| no"
  "FAIL_IN=100 || 100 |quillmar IN;| yes"
  "FAIL_binkd=1 || 1 |quillmar IN;binkd -p $tmp/binkd.cfg;quillmar OUT;| yes"
  "FAIL_OUT=100 || 100 |quillmar IN;binkd -p $tmp/binkd.cfg;quillmar OUT;| yes"
  "FAIL_binkd=3 FAIL_OUT=100 || 3 |quillmar IN;binkd -p $tmp/binkd.cfg;quillmar OUT;| yes"
  "|-P 1:2/3| 0 |quillmar IN;binkd -p -P 1:2/3 $tmp/binkd.cfg;quillmar OUT;| no"
  "|--poll=1:2/3 --verbose| 0 |quillmar IN;binkd -p -P 1:2/3 $tmp/binkd.cfg;quillmar OUT;| yes"
)
for c in "${cases[@]}"; do
  IFS='|' read -r envs opts want_rc want_calls want_output <<<"$c"
  # shellcheck disable=SC2086 # word splitting of the table cells is wanted
  run $envs -- $opts
  got_calls=$(tr '\n' ';' <"$calls")
  check "[$c] exit code" [ "$rc" = "${want_rc// /}" ]
  check "[$c] steps" [ "$got_calls" = "$want_calls" ]
  if [ "${want_output// /}" = yes ]; then
    check "[$c] output shown" grep -q "quillmar says: pass IN" "$tmp/out"
  else
    check "[$c] silent" [ ! -s "$tmp/out" ]
  fi
done

# Output of a failing binkd is shown together with the quillmar steps.
run FAIL_binkd=1 --
check "binkd output shown" grep -q "binkd says: polling" "$tmp/out"
check "OUT output shown" grep -q "quillmar says: pass OUT" "$tmp/out"

# The lock: while another holder has it, nothing runs and the exit code is 75;
# the default lock lives beside the quillmar executable.
exec 8>>"$tmp/prog/quillmar-session.lock"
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
check "released lock: runs" [ "$rc:$(wc -l <"$calls")" = 0:3 ]

# umask reaches the programs.
cat >"$tmp/prog/quillmar" <<'EOF'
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
bash "$wrapper" -q "$tmp/prog/quillmar" -b "$tmp/binkd" -c "$tmp/missing.cfg" >"$tmp/out" 2>&1 </dev/null
rc=$?
check "missing binkd config: exit 100" [ "$rc" = 100 ]

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
