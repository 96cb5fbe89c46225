#!/bin/bash
# Checks contrib/quillmar-session against stand-in quillmar and binkd
# programs that record how they were called and fail on request: order of
# the steps, what runs after a failure, when a failed OUT fails the run
# (busy nodes do not), the request files named as untracked, exit codes,
# silence on success, the binkd arguments, the lock, files of other users
# and links in the outbound trees, and the refusal to run as another user
# than the node's.
#
#   session_wrapper.sh                 the checks
#   session_wrapper.sh --private-copy  the same from a copy of the wrapper
#                                      and this script in a directory only
#                                      root can enter, as a clone under
#                                      /root or in "mktemp -d" is
#
# Run as root, the wrapper runs as the unprivileged user nobody, which owns
# the scratch program directory; root itself is the wrong user, and the
# attacks run as other unprivileged users (setpriv). Run as another user,
# the checks that need a second user are skipped, and --private-copy is
# skipped (exit code 77).
# shellcheck disable=SC2016 # the scripts of "bash -c" take their arguments as $1...
set -u
here=$(cd "$(dirname "$0")" && pwd)
source_wrapper=$here/../../contrib/quillmar-session

if [ "${1:-}" = --private-copy ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "a directory that the test's own user cannot enter needs root: skipped"
    exit 77
  fi
  private=$(mktemp -d) || exit 1
  trap 'rm -rf "$private"' EXIT
  chmod 700 "$private"
  mkdir -p "$private/clone/contrib" "$private/clone/tests/e2e"
  cp "$source_wrapper" "$private/clone/contrib/"
  cp "$0" "$private/clone/tests/e2e/"
  bash "$private/clone/tests/e2e/${0##*/}"
  exit
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-wrapper.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"

# The user the node runs as: nobody when the test runs as root.
if [ "$(id -u)" = 0 ]; then
  root=1
  as_node() { setpriv --reuid=nobody --regid="$(id -g nobody)" --groups=64010 -- "$@"; }
  if ! as_node test -x "$tmp"; then
    echo "session_wrapper: user nobody cannot enter $tmp; set TMPDIR to a directory every user can enter, such as /tmp"
    exit 1
  fi
else
  root=0
  as_node() { "$@"; }
fi
# Other unprivileged users, for the attacks: a member of the node's group
# (64010, which nobody is in when the test runs as root) and a user of no
# group of the node's.
group_member() { setpriv --reuid=64011 --regid=64011 --groups=64010 -- "$@"; }
stranger() { setpriv --reuid=64012 --regid=64012 --clear-groups -- "$@"; }

# The wrapper is run from the scratch directory, which every user can
# enter, whatever the directory of this source tree allows.
mkdir "$tmp/bin"
cp "$source_wrapper" "$tmp/bin/quillmar-session"
chmod 755 "$tmp/bin/quillmar-session"
wrapper=$tmp/bin/quillmar-session

prog=$tmp/prog
node=$tmp/node
mkdir -p "$prog" "$tmp/scratch" "$node/in" "$node/out" "$node/xfer"
calls=$prog/calls
# Stand-ins: append "<name> <args>" to $CALLS, print a line, and exit with
# the code given in FAIL_<name> (0 when unset); a failing quillmar pass
# prints prog/err.<pass> on standard error, any pass prog/warn.<pass>;
# SLOW_<pass> makes it take that many seconds. "quillmar JLL" prints the
# settings as the real one does; "quillmar-status --directories" gives the
# records of prog/dirs, or fails with FAIL_status, and prints
# prog/warn.status on standard error; "quillmar-status --version" gives
# a version. binkd prints prog/binkd.out and prog/binkd.err as they are
# when they exist, kills the wrapper, as a reboot would, when KILL_binkd
# is set, and stops it as the service's time-out would when TERM_binkd is
# set.
cat >"$prog/quillmar" <<'EOF'
#!/bin/bash
dir=$(dirname "$0")
if [ "$1" = JLL ]; then cat "$dir/jll"; exit 0; fi
echo "quillmar $*" >>"$CALLS"
echo "quillmar says: pass $1"
var=SLOW_$1
sleep "${!var:-0}"
var=FAIL_$1
[ "${!var:-0}" = 0 ] || [ ! -f "$dir/err.$1" ] || cat "$dir/err.$1" >&2
[ ! -f "$dir/warn.$1" ] || cat "$dir/warn.$1" >&2
exit "${!var:-0}"
EOF
printf 'INBOUND=%s/in/\nOUTBOUND=%s/out/\nMOVEFILES=%s/xfer/\n' "$node" "$node" "$node" >"$prog/jll"
jll=$(cat "$prog/jll")
cat >"$prog/quillmar-status" <<'EOF'
#!/bin/bash
dir=$(dirname "$0")
[ "$1" != --version ] || { echo "quillmar-status 9.8.7"; exit 0; }
[ "$1" = --directories ] || exit 2
[ ! -f "$dir/warn.status" ] || cat "$dir/warn.status" >&2
if [ -n "${FAIL_status:-}" ]; then
  echo "quillmar-status: $dir/binkd.inc: Permission denied" >&2
  exit "$FAIL_status"
fi
cat "$dir/dirs"
EOF
directories() { # KIND PATH...: the records quillmar-status gives
  local records=()
  while [ $# -ge 2 ]; do
    records+=("$1"$'\t'"$2")
    shift 2
  done
  printf '%s\0' "${records[@]}" >"$prog/dirs"
}
plain_dirs=(outbound "$node/out/" inbound "$node/in/" transfer "$node/xfer/")
directories "${plain_dirs[@]}"
cat >"$tmp/binkd" <<'EOF'
#!/bin/bash
echo "binkd $*" >>"$CALLS"
echo "binkd says: polling"
prog=$(dirname "$CALLS")
[ ! -f "$prog/binkd.out" ] || cat "$prog/binkd.out"
[ ! -f "$prog/binkd.err" ] || cat "$prog/binkd.err" >&2
[ -z "${KILL_binkd:-}" ] || kill -KILL "$PPID"
[ -z "${TERM_binkd:-}" ] || kill -TERM "$PPID"
exit "${FAIL_binkd:-0}"
EOF
chmod +x "$prog/quillmar" "$prog/quillmar-status" "$tmp/binkd"
echo "# dummy" >"$tmp/binkd.cfg"
marker=$prog/quillmar-session.out-pending
lockfile=$prog/quillmar-session.lock
[ "$root" = 0 ] || chown -R nobody: "$prog" "$tmp/scratch" "$node"

passed=0 failed=0 skipped=0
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
skip() { skipped=$((skipped + 1)); echo "skipped: $*"; }
all() { # COMMAND [--and COMMAND]...: true when every command is, for check
  local word command=()
  for word; do
    if [ "$word" = --and ]; then
      "${command[@]}" || return 1
      command=()
    else
      command+=("$word")
    fi
  done
  "${command[@]}"
}

run_by() { # RUNNER ENV-ASSIGNMENTS... -- WRAPPER-ARGS...
  local runner=$1 envs=()
  shift
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  as_node rm -f "$calls"
  "$runner" timeout 60 env CALLS="$calls" TMPDIR="$tmp/scratch" "${envs[@]}" bash "$wrapper" \
    -q "$prog/quillmar" -b "$tmp/binkd" -c "$tmp/binkd.cfg" "$@" >"$tmp/out" 2>&1 </dev/null
  rc=$?
}
run() { run_by as_node "$@"; }
as_self() { "$@"; }
calls_made() { tr '\n' ';' 2>/dev/null <"$calls"; }
says() { local want; for want; do grep -qF -- "$want" "$tmp/out" || return 1; done; }
same_file() { [ "$(cat "$1")" = "$2" ]; }
fails() { ! "$@" 2>/dev/null; }
starts_with() { [ "${1#"$2"}" != "$1" ]; }
holds_none() { # TEXT PART...
  local text=$1 part
  shift
  for part; do
    [[ $text != *"$part"* ]] || return 1
  done
}

IN="quillmar IN;" OUT="quillmar OUT;" BINKD="binkd -p $tmp/binkd.cfg;"
# Table: environment | extra options | exit code | calls made | output shown?
cases=(
  "|| 0 |$IN$BINKD$OUT| no"
  "FAIL_IN=100 || 100 |$IN$BINKD$OUT| yes"
  "FAIL_IN=100 FAIL_binkd=1 FAIL_OUT=100 || 100 |$IN$BINKD$OUT| yes"
  "FAIL_binkd=1 || 1 |$IN$BINKD$OUT| yes"
  "FAIL_OUT=100 || 100 |$IN$BINKD$OUT| yes"
  "FAIL_binkd=3 FAIL_OUT=100 || 3 |$IN$BINKD$OUT| yes"
  "|-P 1:2/3| 0 |${IN}binkd -p -P 1:2/3 $tmp/binkd.cfg;$OUT| no"
  "|--poll=1:2/3 --verbose| 0 |${IN}binkd -p -P 1:2/3 $tmp/binkd.cfg;$OUT| yes"
)
for c in "${cases[@]}"; do
  IFS='|' read -r envs opts want_rc want_calls want_output <<<"$c"
  # shellcheck disable=SC2086 # word splitting of the table cells is wanted
  run $envs -- $opts
  check "[$c] exit code" [ "$rc" = "${want_rc// /}" ]
  check "[$c] steps" [ "$(calls_made)" = "$want_calls" ]
  if [ "${want_output// /}" = yes ]; then
    check "[$c] output shown" grep -q "quillmar says: pass IN" "$tmp/out"
  else
    check "[$c] silent" [ ! -s "$tmp/out" ]
  fi
done

# Output of a failing binkd is shown together with the quillmar steps.
run FAIL_binkd=1 --
check "binkd output shown" says "binkd says: polling" "quillmar says: pass OUT"

# A failed OUT fails the run unless every line it wrote on standard error
# is a busy node's (binkd is in session with it: its requests wait for the
# next OUT), a warning or the generic end of a failed pass. A flag older
# than a day is named "probably stale": no session of binkd's, a failure.
# Each case: outcome | exit code of OUT | its standard error.
e=$'\n'
bsy=$node/out/00010002.bsy
busy="quillmar: $bsy: node busy; its requests stay pending for the next OUT"
outcomes=(
  "busy|100|$busy"
  "busy|100|quillmar: warning: MAXCOUNTR=3: unknown key (line 4)${e}${busy}${e}quillmar: $node/out/00010003.BSY: node busy; its requests stay pending for the next OUT${e}${e}Error while processing OUT"
  "failure|100|${busy}${e}quillmar: $bsy: probably stale, 2 days old; remove it if no mailer is in session with that node"
  "failure|100|${busy}${e}quillmar: $node/xfer/GOT.ZIP: Permission denied"
  "failure|100|quillmar: $node/out/00010002.req: node busy; its requests stay pending for the next OUT"
  "failure|100|quillmar: $prog/QUILLMAR.LCK: another run (process 4242) is working on these files"
  "failure|100|quillmar: warning: MAXCOUNTR=3: unknown key (line 4)"
  "failure|100|"
  "failure|134|$busy"
)
for c in "${outcomes[@]}"; do
  outcome=${c%%|*} err=${c#*|}
  code=${err%%|*} err=${err#*|}
  printf '%s\n' "$err" >"$prog/err.OUT"
  what="[${c//$e/ / }]"
  run FAIL_OUT="$code" --
  case $outcome in
    busy)
      check "$what no failure, only its warnings shown" \
        all [ "$rc" = 0 ] --and [ "$(cat "$tmp/out")" = "$(printf '%s\n' "$err" | grep '^quillmar: warning: ')" ]
      run FAIL_OUT="$code" -- -v
      check "$what -v: says why it is no failure" all [ "$rc" = 0 ] --and says "node(s) busy" "the next run's OUT does them" ;;
    failure)
      check "$what exit code of OUT" [ "$rc" = "$code" ]
      check "$what output shown" says "quillmar says: pass OUT" ;;
  esac
done
rm -f "$prog/err.OUT"

# A successful run prints the warnings of quillmar and quillmar-status and
# nothing else, each once (IN and OUT give the same warnings of the
# configuration), so that cron mails a typo; the exit code stays 0. A
# failed run shows them within the output of every step.
typo='quillmar: warning: /etc/quillmar/QUILLMAR.CFG line 4: "MAXCOUNTR" is no configuration key; the line is ignored'
late='quillmar: warning: log file /var/log/quillmar.log: cannot be written: Permission denied'
unlisted='quillmar-status: warning: /srv/outb.003: cannot be listed: Permission denied'
printf '%s\n' "$typo" >"$prog/warn.IN"
printf '%s\r\n%s\n' "$typo" "$late" >"$prog/warn.OUT"
printf '%s\n' "$unlisted" >"$prog/warn.status"
run --
check "successful run with warnings: exit 0, all steps" [ "$rc:$(calls_made)" = "0:$IN$BINKD$OUT" ]
check "successful run with warnings: each warning once, nothing else" \
  [ "$(cat "$tmp/out")" = "$unlisted"$'\n'"$typo"$'\n'"$late" ]
run FAIL_binkd=1 --
check "failed run with warnings: they are in the output" \
  all [ "$rc" = 1 ] --and says "quillmar says: pass OUT" "$typo" "$late" "$unlisted"
rm -f "$prog/warn."*

# binkd's console output comes without its progress lines ("percents":
# "<name, 20 wide> <percent>%" and a carriage return, no line feed, on
# standard output) and without the blanks and carriage return it puts
# before each log line: the log lines stay, whole, in their order.
blank=$(printf '%30s' '')
printf '%-20.20s %3.0f%%\r' 6dff7e4b.req 100 FSX.ZIP 9 FSX.ZIP 100 LONGFILENAME2024-WEEKLY.ZIP 100 >"$prog/binkd.out"
{
  printf '%s\r+ 12:00 [42] call to 1:1/2@fidonet\n' "$blank"
  printf '%s\r  12:00 [42] scan\r%s\r- 12:00 [42] receiving FSX.ZIP (12 byte(s), off 0)\n' "$blank" "$blank"
  printf 'FSX.ZIP              100%%\r%s\r+ 12:00 [42] rcvd: FSX.ZIP (12, 12.00 CPS, 1:1/2@fidonet)\n' "$blank"
  printf '%s\r? 12:00 [42] 50%% of the disk used\n' "$blank"
} >"$prog/binkd.err"
binkd_lines="binkd says: polling
+ 12:00 [42] call to 1:1/2@fidonet
- 12:00 [42] receiving FSX.ZIP (12 byte(s), off 0)
+ 12:00 [42] rcvd: FSX.ZIP (12, 12.00 CPS, 1:1/2@fidonet)
? 12:00 [42] 50% of the disk used"
run FAIL_binkd=1 --
shown_binkd=$(sed -n '/^== binkd: .* -p /,/^== binkd: exit code/p' "$tmp/out" | sed '1d;$d')
check "binkd's log lines shown whole, in order, no progress line, no carriage return" \
  all [ "$shown_binkd" = "$binkd_lines" ] --and fails grep -q $'\r' "$tmp/out"
run -- -v
check "-v: binkd's output without progress too" says "$binkd_lines"
rm -f "$prog/binkd.out" "$prog/binkd.err"

# A failed IN: binkd runs and OUT judges what QUILLMAR.TMP holds; the
# output names every request file binkd may send untracked: those of every
# outbound directory quillmar-status gives (with BINKDCONFIG each zone and
# point directory of binkd's trees, a name with a line feed in it too), in
# its order, and none of another directory. With binkd's hook installed
# (SENTDIR set, and a perl-hooks file of binkd's configuration, includes
# followed, that mentions quillmar) binkd records what it sends, and none
# is named.
as_node touch "$node/out/00010002.req" "$node/out/00010003.REQ" "$node/out/00010002.clo"
run FAIL_IN=100 --
check "failed IN: OUT still runs" [ "$(calls_made)" = "$IN$BINKD$OUT" ]
check "failed IN: names the request files binkd may send untracked" \
  says "untracked: $node/out/00010002.req $node/out/00010003.REQ"
check "failed IN: names no other file" [ "$(grep -c 00010002.clo "$tmp/out")" = 0 ]
as_node rm -f "$node/out/"*
trees=$node/trees
odd=$trees/OUTB.003/line$'\n'feed.pnt
as_node mkdir -p "$trees/outb/00010002.pnt" "$odd" "$trees/outb.xyz" "$trees/fsx"
untracked=("$trees/outb/00000001.req" "$trees/outb/00010002.pnt/00000004.REQ"
  "$trees/OUTB.003/00010001.req" "$odd/00000001.req" "$trees/fsx/00010064.req")
as_node touch "${untracked[@]}" "$trees/outb.xyz/00000001.req" "$trees/outb/00000001.clo"
tree_dirs=(outbound "$trees/outb/" outbound "$trees/outb/00010002.pnt/" outbound "$trees/OUTB.003/"
  outbound "$odd/" outbound "$trees/fsx/" inbound "$node/in/" inbound-nonsecure "$node/unsecure/")
directories "${tree_dirs[@]}"
run FAIL_IN=100 --
shown_untracked=${untracked[*]}
check "BINKDCONFIG: names the request files of every directory quillmar-status gives" \
  says "untracked: ${shown_untracked//$'\n'/?}"
check "BINKDCONFIG: names none of another directory" fails says "outb.xyz" ".clo"
# The hook: SENTDIR alone or a perl-hooks line alone is no hook.
hooks=$node/hooks
as_node mkdir "$hooks"
as_node bash -c 'echo "# records what binkd sends, for quillmar" >"$1/quillmar-sent.pl"; echo "sub on_call { 1 }" >"$1/other.pl"' _ "$hooks"
directories "${tree_dirs[@]}" sent "$tmp/sent/"
printf '# binkd\ninclude "%s/hooks.inc"\n' "$hooks" >"$tmp/binkd.cfg"
printf 'perl-hooks %s/quillmar-sent.pl  # binkd reports its sent files\n' "$hooks" >"$hooks/hooks.inc"
run FAIL_IN=100 --
check "hook installed (an included perl-hooks line): no file named" fails says "untracked:"
check "hook installed: says who records them" says "binkd's hook ($hooks/quillmar-sent.pl) records"
printf 'PERL-HOOKS "%s/other.pl"\n' "$hooks" >>"$hooks/hooks.inc"
run FAIL_IN=100 --
check "the last perl-hooks line is no hook of ours: files named" says "untracked: $trees/outb/00000001.req"
printf '# binkd\n' >"$tmp/binkd.cfg"
run FAIL_IN=100 --
check "SENTDIR but no perl-hooks line: files named" says "untracked: $trees/outb/00000001.req"
printf 'perl-hooks %s/quillmar-sent.pl\n' "$hooks" >"$tmp/binkd.cfg"
directories "${tree_dirs[@]}"
run FAIL_IN=100 --
check "perl-hooks line but no SENTDIR: files named" says "untracked: $trees/outb/00000001.req"
directories "${plain_dirs[@]}"
echo "# dummy" >"$tmp/binkd.cfg"
as_node rm -rf "$trees" "$hooks"

# A quillmar-status that cannot list the directories (a configuration
# that does not load, say) or is missing fails the run, and mail comes
# first all the same: binkd runs, and IN and OUT run and say what they
# make of it.
for how in failing missing; do
  envs=()
  case $how in
    failing) envs=(FAIL_status=1) ;;
    missing) mv "$prog/quillmar-status" "$tmp/status.away" ;;
  esac
  run "${envs[@]}" --
  check "$how quillmar-status: every step runs" [ "$(calls_made)" = "$IN$BINKD$OUT" ]
  check "$how quillmar-status: exit 100, and says why" \
    all [ "$rc" = 100 ] --and says "quillmar-status could not list the directories" "--directories: exit code"
  if [ "$how" = failing ]; then
    check "failing quillmar-status: its message is shown" says "quillmar-status: $prog/binkd.inc: Permission denied"
  else
    mv "$tmp/status.away" "$prog/quillmar-status"
  fi
done

# A stop by a signal (the service's time-out) says so and shows what ran.
run TERM_binkd=1 --
check "stopped run: exit 143, output shown" all [ "$rc" = 143 ] --and says "stopped by a signal" "binkd says"
check "stopped run: no OUT" [ "$(calls_made)" = "$IN$BINKD" ]

# The marker file of earlier versions goes, with no fuss.
as_node bash -c 'echo "quillmar OUT owed since 2024-01-01 00:00:00" >"$1"' _ "$marker"
run --
check "old marker: a normal run, silent" [ "$rc:$(calls_made):$(wc -c <"$tmp/out")" = "0:$IN$BINKD$OUT:0" ]
check "old marker: removed" [ ! -e "$marker" ]
as_node bash -c 'echo kept >"$1" && ln -s "$1" "$2"' _ "$tmp/scratch/target" "$marker"
run --
check "old marker that is a link: the link goes, its target stays" \
  all [ "$rc" = 0 ] --and [ ! -L "$marker" ] --and same_file "$tmp/scratch/target" kept
as_node rm -f "$tmp/scratch/target"

# The lock: while another holder has it, nothing runs and the exit code is
# 75; once nobody could take it for an hour, that is a failure (100). The
# default lock lives beside the quillmar executable, mode 0600.
run --
check "lock: mode 0600" [ "$(stat -c %a "$lockfile")" = 600 ]
hold_lock() { # SECONDS-AGO: hold the lock, as a run started that long ago
  as_node bash -c 'echo "4242 $(($(date +%s) - $2))" >"$1"' _ "$lockfile" "$1"
  exec 8<"$lockfile"
  flock -n 8
}
hold_lock 60
run --
check "held lock: exit 75, nothing runs" [ "$rc:$(calls_made)" = "75:" ]
check "held lock: names the holder" says "another run (process 4242) holds $lockfile"
start=$SECONDS
run -- --wait 1
check "held lock with --wait 1: exit 75" [ "$rc" = 75 ]
check "held lock with --wait 1: waited" [ $((SECONDS - start)) -ge 1 ]
exec 8>&-
hold_lock 3700
run --
check "lock held for an hour: exit 100, nothing runs" [ "$rc:$(calls_made)" = "100:" ]
check "lock held for an hour: says so" says "no run could take the lock $lockfile for 61 minutes"
exec 8>&-
run --
check "released lock: runs" [ "$rc:$(calls_made)" = "0:$IN$BINKD$OUT" ]
check "the run wrote its process id and start time into the lock" \
  grep -qE '^[0-9]+ [0-9]+$' "$lockfile"

# A lock that is a link, a fifo or a directory is refused with a line that
# says what to remove; nothing is opened through it, nothing runs.
what=lock path=$lockfile
for kind in dangling-link link fifo directory; do
  as_node rm -f "$path" "$tmp/scratch/target"
  case $kind in
    dangling-link) as_node ln -s "$tmp/scratch/target" "$path" ;;
    link) as_node bash -c 'echo kept >"$1" && ln -s "$1" "$2"' _ "$tmp/scratch/target" "$path" ;;
    fifo) as_node mkfifo "$path" ;;
    directory) as_node mkdir "$path" ;;
  esac
  run --
  check "$what is a $kind: refused, nothing runs" [ "$rc:$(calls_made)" = "100:" ]
  check "$what is a $kind: one line that says what to remove" \
    all [ "$(wc -l <"$tmp/out")" = 1 ] --and says "refused: $path is a" "rm -r -- $path"
  case $kind in
    dangling-link) check "$what is a dangling link: nothing created" [ ! -e "$tmp/scratch/target" ] ;;
    link) check "$what is a link: its target untouched" same_file "$tmp/scratch/target" kept ;;
  esac
  as_node rm -rf "$path" "$tmp/scratch/target"
done

# Working files linked into a directory of their own: the lock goes there,
# beside the pending requests.
mkdir "$tmp/state"
[ "$root" = 0 ] || chown nobody: "$tmp/state"
ln -s "$tmp/state/QUILLMAR.TMP" "$prog/QUILLMAR.TMP"
ln -s "$tmp/state/QUILLMAR.CNT" "$prog/QUILLMAR.CNT"
run FAIL_OUT=100 --
check "linked working files: lock beside their target" [ -f "$tmp/state/quillmar-session.lock" ]
check "linked working files: nothing in the program directory" [ ! -e "$lockfile" ]
rm -rf "$prog/QUILLMAR.TMP" "$prog/QUILLMAR.CNT" "$tmp/state"

# A directory for the lock that others can write is refused: they could
# put a link or a fifo in the place of the lock.
mkdir -m 1777 "$tmp/shared"
run -- -l "$tmp/shared/my.lock"
check "lock in a directory others can write: refused, nothing runs" \
  all [ "$rc:$(calls_made)" = "100:" ] --and says "$tmp/shared (owner" "can be written by others" "chmod go-w $tmp/shared"
check "lock in a directory others can write: nothing created" [ -z "$(ls -A "$tmp/shared")" ]
rmdir "$tmp/shared"

refused() { # WHAT-THE-LINE-SAYS...: one line, exit 77, nothing ran
  [ "$rc" = 77 ] && [ ! -s "$calls" ] && [ "$(wc -l <"$tmp/out")" = 1 ] && says "$@"
}
if [ "$root" = 1 ]; then
  # Root is refused over the node's files, before it can leave a file.
  run_by as_self -- -P 1:2/3
  check "root, directory of nobody: refused" \
    refused "$prog belongs to nobody" "runuser -u nobody -- $wrapper -q $prog/quillmar"
  check "refused: no lock file made" [ ! -e "$lockfile" ]
  as_node touch "$prog/QUILLMAR.CNT"
  chown root: "$prog"
  run_by as_self --
  check "root, QUILLMAR.CNT of nobody: refused" refused "$prog/QUILLMAR.CNT belongs to nobody"
  chown root: "$prog/QUILLMAR.CNT"
  run_by as_self --
  check "root, outbound of nobody: refused" refused "$node/out belongs to nobody"
  # The node's user in a directory of root's: refused with the command
  # that gives it the directory.
  run --
  check "nobody, directory of root: refused" refused "$prog belongs to root" "chown nobody: $prog"
  chown nobody: "$prog"
  rm -f "$prog/QUILLMAR.CNT"

  # Files that a run as root left among the working files and in the
  # outbound: binkd still runs, IN and OUT do not, and one message lists
  # them with the command that gives them all back.
  as_node touch "$node/out/00010003.req"
  touch "$prog/QUILLMAR.TMP" "$node/out/00010002.req" "$node/out/00010002.CLO" \
    "$node/out/00010002.bsy" "$node/out/00010002.hut" "$node/out/00010002.pkt"
  run --
  check "files of root: exit 77, binkd only" [ "$rc:$(calls_made)" = "77:$BINKD" ]
  check "files of root: each listed" says "$prog/QUILLMAR.TMP (root)" \
    "$node/out/00010002.req (root)" "$node/out/00010002.CLO (root)" \
    "$node/out/00010002.bsy (root)" "$node/out/00010002.hut (root)"
  check "files of root: no file of nobody's and no other name listed" \
    fails says "00010003.req (" ".pkt"
  check "files of root: the request files binkd may send are named" says "untracked: $node/out/00010002.req"
  fix=$(sed -n 's/^ *\(chown .*\)$/\1/p' "$tmp/out")
  check "files of root: one chown line, that changes no file behind a link" \
    all [ "$(printf '%s\n' "$fix" | wc -l)" = 1 ] --and starts_with "$fix" "chown -h nobody: -- "
  bash -c "$fix"
  run --
  check "after pasting the chown line: a whole cycle" \
    [ "$rc:$(calls_made)" = "0:$IN$BINKD$OUT" ]
  rm -f "$node/out/"* "$prog/QUILLMAR.TMP"
  # With BINKDCONFIG every directory quillmar-status gives counts, and
  # nothing of a directory it does not give.
  as_node mkdir -p "$trees/outb.003/00010002.pnt" "$trees/outb.xyz"
  touch "$trees/outb.003/00010002.pnt/00000001.req" "$trees/outb.xyz/00000001.req"
  directories outbound "$trees/outb.003/" outbound "$trees/outb.003/00010002.pnt/" "${plain_dirs[@]:2}"
  run --
  check "files of root in a point directory of binkd's trees: listed, IN and OUT skipped" \
    all [ "$rc:$(calls_made)" = "77:$BINKD" ] --and says "$trees/outb.003/00010002.pnt/00000001.req (root)"
  check "files of root in a directory quillmar-status does not give: not listed" fails says "outb.xyz"
  directories "${plain_dirs[@]}"
  rm -rf "$trees"

  # Finding: a member of the node's group planted 00010099.req in the
  # outbound as a link to a file of root's. The wrapper listed it with the
  # owner of what it points to, "(root)", and the chown line it printed
  # gave that file to the node's user once pasted. And a group member's
  # own 0664 file, which the node's user can rewrite, switched IN and OUT
  # off. Now a file counts only when the node's user cannot write it, and
  # a link is never followed: it is named as a link, with the line that
  # removes it while it still is one, and never goes into the chown line.
  # The same for a link in the place of the log in a directory the group
  # can write.
  echo "root's alone" >"$tmp/victim"
  chmod 600 "$tmp/victim"
  mkdir "$node/logs"
  chgrp 64010 "$node/out" "$node/logs"
  chmod 2775 "$node/out" "$node/logs"
  printf 'LOGFILE=%s/logs/quillmar.log\n' "$node" >>"$prog/jll"
  group_member bash -c 'umask 002 && echo FILES.ZIP >"$1/00010003.req"' _ "$node/out"
  run --
  check "a group member's 0664 file: no file of another user, a whole cycle" \
    [ "$rc:$(calls_made):$(wc -c <"$tmp/out")" = "0:$IN$BINKD$OUT:0" ]
  group_member bash -c 'ln -s "$1" "$2/out/00010099.req" && ln -s "$1" "$2/logs/quillmar.log"' _ "$tmp/victim" "$node"
  touch "$node/out/00010002.req"
  run --
  check "planted links: exit 77, binkd only" [ "$rc:$(calls_made)" = "77:$BINKD" ]
  check "planted links: each named as a link, with what it points to" \
    says "$node/out/00010099.req -> $tmp/victim (a link of" "$node/logs/quillmar.log -> $tmp/victim (a link of"
  check "planted links: root's own file listed by its owner" says "$node/out/00010002.req (root)"
  check "planted links: the group member's file is none of another user" fails says "00010003.req ("
  fix=$(sed -n 's/^ *\(chown .*\)$/\1/p' "$tmp/out")
  remove=$(sed -n 's/^ *\(for f in .*rm -- .*\)$/\1/p' "$tmp/out")
  check "planted links: the chown line names neither link nor what they point to" \
    all [ -n "$fix" ] --and holds_none "$fix" 00010099 victim quillmar.log
  bash -c "$fix"
  bash -c "$remove"
  check "after pasting both lines: the file behind the links is still root's alone" \
    all [ "$(stat -c '%U %a' "$tmp/victim")" = "root 600" ] --and same_file "$tmp/victim" "root's alone"
  check "after pasting both lines: the links are gone" all [ ! -L "$node/out/00010099.req" ] --and [ ! -L "$node/logs/quillmar.log" ]
  run --
  check "after pasting both lines: a whole cycle" [ "$rc:$(calls_made)" = "0:$IN$BINKD$OUT" ]
  # The line removes a name only while it is a link.
  group_member ln -s "$tmp/victim" "$node/out/00010099.req"
  run --
  remove=$(sed -n 's/^ *\(for f in .*rm -- .*\)$/\1/p' "$tmp/out")
  rm "$node/out/00010099.req"
  echo kept >"$node/out/00010099.req"
  bash -c "$remove"
  check "the remove line leaves a file that is no link" same_file "$node/out/00010099.req" kept
  rm -rf "$node/out/"* "$node/logs" "$tmp/victim"
  printf '%s\n' "$jll" >"$prog/jll"
  chgrp "$(id -g nobody)" "$node/out"
  chmod 755 "$node/out"

  # Finding: a member of the node's group replaced a file the wrapper
  # writes by name (then a marker file, now the lock) by a link in a
  # directory the group could write, and the wrapper wrote through it into
  # a file of the node's user elsewhere. Such a directory is refused now;
  # one only the node's user can write keeps the group out.
  mkdir -m 700 "$tmp/home"
  echo secret >"$tmp/home/secret"
  chmod 600 "$tmp/home/secret"
  chown -R nobody: "$tmp/home"
  chgrp 64010 "$prog"
  chmod 2775 "$prog"
  # The member plants the link again and again.
  as_node rm -f "$lockfile"
  group_member bash -c 'end=$((SECONDS + 5))
    while [ "$SECONDS" -lt "$end" ]; do ln -s "$1" "$2" 2>/dev/null; sleep 0.05; done' \
    _ "$tmp/home/secret" "$lockfile" &
  sleep 0.5
  run SLOW_IN=2 --
  wait
  check "group attack: the file behind the planted link is untouched" same_file "$tmp/home/secret" secret
  check "group attack: a directory the group can write is refused" \
    all [ "$rc:$(calls_made)" = "100:" ] --and says "can be written by others"
  rm -f "$lockfile"
  chmod 750 "$prog"
  check "group attack: no link can be planted in a 0750 directory" \
    fails group_member ln -s "$tmp/home/secret" "$lockfile"
  run --
  check "0750 directory: runs" [ "$rc" = 0 ]

  # Finding: any local user held the world-readable lock with a read-only
  # flock, and every run gave up. The lock is 0600, also when an older
  # lock file was readable by all.
  chmod 755 "$prog"
  as_node rm -f "$lockfile"
  as_node bash -c 'umask 022 && : >"$1"' _ "$lockfile"
  run --
  check "old lock file readable by all: now 0600" [ "$(stat -c %a "$lockfile")" = 600 ]
  stranger timeout 30 flock -s "$lockfile" sleep 25 2>/dev/null &
  attacker=$!
  sleep 1
  run --
  kill "$attacker" 2>/dev/null
  wait "$attacker" 2>/dev/null
  check "lock attack by another user: the run goes ahead" [ "$rc:$(calls_made)" = "0:$IN$BINKD$OUT" ]
else
  skip "root refusal, files of another user and the attacks by other users need root"
fi

# umask reaches the programs.
cat >"$prog/quillmar" <<'EOF'
#!/bin/bash
[ "$1" != JLL ] || exit 0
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
# The version is that of the quillmar-status beside quillmar, which comes
# with it; nothing runs.
run -- --version
check "--version: the version of quillmar-status beside quillmar, nothing runs" \
  [ "$rc:$(cat "$tmp/out"):$(calls_made)" = "0:quillmar-session 9.8.7:" ]
run -- -c "$tmp/missing.cfg"
check "missing binkd config: exit 100" [ "$rc" = 100 ]

echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
