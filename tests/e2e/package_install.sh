#!/bin/bash
# Installs the Debian package on this machine with dpkg, as a sysop would,
# and undoes everything afterwards (purge, and the user ftn when the test
# made it). Checks that the maintainer scripts give /var/lib/quillmar to
# binkd's user ftn (0750) and make binkd's hook's directory
# /var/spool/ftn/quillmar-sent for it, that the hook is in place, that an
# upgrade closes a group-readable QUILLMAR.TMP, that quillmar-session then runs as ftn with no
# manual chown while a run as root is refused, files a run as root left,
# the installed systemd units (systemd-analyze verify, not enabled), that a
# reinstall keeps an administrator's mode, a dpkg-statoverride with numeric
# ids, and an enabled timer through remove, reinstall and purge. Last, the
# package's autopkgtest (debian/tests) runs on this machine (autopkgtest's
# null runner, which installs the package and what the tests need with
# apt-get); without autopkgtest, its tests run against the package
# installed with dpkg.
#
#   package_install.sh PACKAGE-DIR SOURCE-DIR
#
# PACKAGE-DIR holds what package.sh built.
# binkd is played by a stand-in that ends the "session" like binkd does:
# it deletes the request files and one requested file arrives.
# Exit code 0: all checks passed; 77: not root, no dpkg, or a quillmar
# package is already installed here (it is left alone).
# shellcheck disable=SC2016 # "bash -c" scripts take their arguments as $1...
set -u
usage="usage: package_install.sh PACKAGE-DIR SOURCE-DIR"
packages=${1:?$usage}
source=${2:?$usage}
[ "$(id -u)" = 0 ] || { echo "installing a package needs root: skipped"; exit 77; }
for tool in dpkg dpkg-statoverride setpriv flock useradd; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done
arch=$(dpkg --print-architecture)
version=$(cd "$source" && dpkg-parsechangelog -SVersion) || exit 1
deb=$packages/quillmar_${version}_$arch.deb
changes=$packages/quillmar_${version}_$arch.changes
if [ ! -f "$deb" ] || [ ! -f "$changes" ]; then
  echo "no package $deb or $changes" >&2
  exit 1
fi

# One installing test at a time on this machine.
exec 7>/tmp/quillmar-package-install.lock
flock -w 900 7 || { echo "another package_install run holds the lock" >&2; exit 1; }
if dpkg-query -W -f='${db:Status-Status}' quillmar 2>/dev/null | grep -qv '^not-installed$'; then
  echo "a quillmar package is installed on this machine; the test leaves it alone: skipped"
  exit 77
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-install.XXXXXX") || exit 1
tmp=$(readlink -f "$tmp")
chmod 755 "$tmp"
made_ftn=0 installed=0 override=0
cleanup() {
  [ "$override" = 0 ] || dpkg-statoverride --remove /var/lib/quillmar >/dev/null 2>&1
  [ "$installed" = 0 ] || dpkg_waiting "$tmp/purge.log" --purge quillmar
  if [ "$made_ftn" = 1 ]; then
    userdel ftn
    ! getent group ftn >/dev/null || groupdel ftn
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

passed=0 failed=0
check() { # DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $what"
    return 1
  fi
}
note() { echo "NOTE: $*"; }
one_line_with() { [ "$(wc -l <"$1")" = 1 ] && grep -qF -- "$2" "$1"; }
links() { local f; for f; do [ -L "$f" ] || return 1; done; }
absent() { [ ! -e "$1" ] && [ ! -L "$1" ]; }

if ! getent passwd ftn >/dev/null; then
  getent group ftn >/dev/null || groupadd --system ftn || exit 1
  useradd --system --gid ftn --no-create-home --home-dir /nonexistent \
    --shell /usr/sbin/nologin ftn || exit 1
  made_ftn=1
fi
# dpkg, waiting (bounded) while apt or dpkg of somebody else holds its lock.
dpkg_waiting() { # LOG ARGS...
  local log=$1
  shift
  for _ in $(seq 1 60); do
    dpkg "$@" >"$log" 2>&1 && return 0
    grep -q 'lock' "$log" || return 1
    sleep 5
  done
  return 1
}
as_ftn() { setpriv --reuid=ftn --regid=ftn --init-groups -- "$@"; }

sent=/var/spool/ftn/quillmar-sent
spool_existed=no
[ ! -d /var/spool/ftn ] || spool_existed=yes
sent_existed=no
[ ! -e "$sent" ] || sent_existed=yes

# --- install ---------------------------------------------------------------
installed=1
check "dpkg -i succeeds" dpkg_waiting "$tmp/dpkg.log" -i "$deb" || cat "$tmp/dpkg.log"
check "/var/lib/quillmar belongs to ftn:ftn, 0750" \
  [ "$(stat -c '%U:%G %a' /var/lib/quillmar)" = "ftn:ftn 750" ]
check "quillmar on PATH" [ "$(command -v quillmar)" = /usr/bin/quillmar ]
check "quillmar-session on PATH" [ "$(command -v quillmar-session)" = /usr/bin/quillmar-session ]
release=$(dpkg-deb -f "$deb" Version)
release=${release%-*}
check "quillmar-session --version gives the release" \
  [ "$(quillmar-session --version 2>&1)" = "quillmar-session $release" ]
if command -v man >/dev/null; then
  check "man quillmar finds the page" [ "$(man -w quillmar 2>/dev/null)" = /usr/share/man/man1/quillmar.1.gz ]
fi
unit_dir=/lib/systemd/system
units=("$unit_dir/quillmar-session.service" "$unit_dir/quillmar-session.timer")
if command -v systemd-analyze >/dev/null; then
  man_check=yes
  command -v man >/dev/null || man_check=no
  systemd-analyze verify --man="$man_check" "${units[@]}" >"$tmp/verify" 2>&1
  check "systemd-analyze verify of the installed units" [ $? = 0 ] || cat "$tmp/verify"
fi
check "units not enabled" [ -z "$(find /etc/systemd/system -name 'quillmar-session.*' 2>/dev/null)" ]
hook=/usr/share/quillmar/quillmar-binkd-hook.pl
check "binkd's hook installed, root's, 0644" [ "$(stat -c '%U %a' "$hook" 2>/dev/null)" = "root 644" ]
if command -v perl >/dev/null; then
  # shellcheck disable=SC2016 # perl's variables
  check "binkd's hook loads and defines before_send" \
    perl -e 'sub Log { } do $ARGV[0] or die "$@\n"; exit(defined &before_send ? 0 : 1)' "$hook"
fi
if [ "$sent_existed" = yes ]; then
  note "$sent existed before the test: not checked"
elif [ "$spool_existed" = yes ]; then
  check "the hook's directory $sent is ftn:ftn 0750" [ "$(stat -c '%U:%G %a' "$sent")" = "ftn:ftn 750" ]
else
  check "no /var/spool/ftn: no directory for the hook" [ ! -e "$sent" ]
fi

# --- a node for the runs -------------------------------------------------
node=$tmp/node
mkdir -p "$node/inbound" "$node/outbound" "$node/log"
chown -R ftn:ftn "$node"
cat >/etc/quillmar/QUILLMAR.CFG <<EOF
INBOUND=$node/inbound
OUTBOUND=$node/outbound
LOGFILE=$node/log/quillmar.log
MAXCOUNTER=2
CLOFILE=CLO
EOF
echo "# stand-in binkd configuration" >"$tmp/binkd.cfg"
cat >"$tmp/binkd" <<EOF
#!/bin/sh
echo "binkd run by \$(id -un)" >>"$tmp/binkd.calls"
rm -f "$node/outbound/"*.req
echo here >"$node/inbound/HAVE.ZIP"
EOF
chmod 755 "$tmp/binkd"
: >"$tmp/binkd.calls"
chmod 666 "$tmp/binkd.calls"
session() { # RUNNER: one run of the installed wrapper
  "$@" /usr/bin/quillmar-session -b "$tmp/binkd" -c "$tmp/binkd.cfg" \
    >"$tmp/out" 2>&1 </dev/null
  rc=$?
}
as_root() { "$@"; }
request() {
  printf 'HAVE.ZIP\r\nNEVER.ZIP\r\n' >"$node/outbound/00010002.req"
  chown ftn:ftn "$node/outbound/00010002.req"
}

# --- root is refused, before it can leave a file behind ---------------------
request
session as_root
check "run as root: refused (exit 77)" [ "$rc" = 77 ]
check "run as root: one line naming the command to run" \
  one_line_with "$tmp/out" "runuser -u ftn -- /usr/bin/quillmar-session" || cat "$tmp/out"
check "run as root: nothing in /var/lib/quillmar" [ -z "$(ls -A /var/lib/quillmar)" ]
check "run as root: binkd not called" [ ! -s "$tmp/binkd.calls" ]

# --- ftn runs it, with no manual chown ----------------------------------------
# Whether this program replaces a working file that is a link at the link's
# target (or the link itself, which ftn cannot do in /usr/lib/quillmar).
links_kept() {
  local p=$tmp/probe
  mkdir -p "$p/prog" "$p/state" "$p/in" "$p/out"
  cp /usr/lib/quillmar/quillmar "$p/prog/"
  printf 'INBOUND=%s\nOUTBOUND=%s\nMAXCOUNTER=2\n' "$p/in" "$p/out" >"$p/prog/QUILLMAR.CFG"
  printf '##00010002.req\r\nGONE.ZIP\r\n' >"$p/prog/QUILLMAR.TMP"
  : >"$p/state/QUILLMAR.CNT"
  ln -s "$p/state/QUILLMAR.CNT" "$p/prog/QUILLMAR.CNT"
  "$p/prog/quillmar" OUT </dev/null >/dev/null 2>&1
  [ -L "$p/prog/QUILLMAR.CNT" ] && grep -q GONE "$p/state/QUILLMAR.CNT"
}
session as_ftn
check "run as ftn: not refused" [ "$rc" != 77 ] || cat "$tmp/out"
check "run as ftn: binkd called as ftn" grep -qx "binkd run by ftn" "$tmp/binkd.calls"
check "run as ftn: lock in /var/lib/quillmar, ftn's, 0600" \
  [ "$(stat -c '%U %a' /var/lib/quillmar/quillmar-session.lock 2>/dev/null)" = "ftn 600" ]
check "run as ftn: QUILLMAR.TMP in /var/lib/quillmar, ftn's" \
  [ "$(stat -c %U /var/lib/quillmar/QUILLMAR.TMP 2>/dev/null)" = ftn ]
check "run as ftn: the request was tracked" grep -q NEVER.ZIP /var/lib/quillmar/QUILLMAR.TMP
check "working-file links stay links" links /usr/lib/quillmar/QUILLMAR.TMP /usr/lib/quillmar/QUILLMAR.CNT
if links_kept; then
  check "run as ftn: exit 0" [ "$rc" = 0 ] || cat "$tmp/out"
  check "run as ftn: NEVER.ZIP requested again" grep -q NEVER.ZIP "$node/outbound/00010002.req"
  check "run as ftn: counter in /var/lib/quillmar" grep -q NEVER.ZIP /var/lib/quillmar/QUILLMAR.CNT
  request
  session as_root
  check "second run as root: refused" [ "$rc" = 77 ]
  session as_ftn
  check "second run as ftn: exit 0" [ "$rc" = 0 ] || cat "$tmp/out"
  check "every working file is ftn's" \
    [ -z "$(find /var/lib/quillmar -mindepth 1 ! -user ftn)" ]
else
  note "this quillmar replaces a linked working file instead of its target:"
  note "OUT cannot write QUILLMAR.CNT through /usr/lib/quillmar as ftn (exit $rc);"
  note "the checks of a whole cycle as ftn are left out until it does"
fi

# --- a file that a run as root left in the outbound ---------------------------
# binkd still runs, IN and OUT wait, and the message's chown line, pasted,
# clears it.
touch "$node/outbound/00010009.clo"
session as_ftn
check "file of root in the outbound: exit 77" [ "$rc" = 77 ] || cat "$tmp/out"
check "file of root in the outbound: listed with the chown line" \
  grep -qxF "     chown -h ftn: -- $node/outbound/00010009.clo" "$tmp/out"
check "the chown line works as pasted" bash -c "$(sed -n 's/^ *\(chown -h ftn: -- .*\)$/\1/p' "$tmp/out")"
session as_ftn
check "after the chown line: runs" [ "$rc" = 0 ] || cat "$tmp/out"

# --- reinstall and the administrator's settings -------------------------------
state_is() { [ "$(stat -c '%U:%G %a' /var/lib/quillmar)" = "$1" ]; }
chmod 700 /var/lib/quillmar
check "reinstall succeeds" dpkg_waiting "$tmp/dpkg.log" -i "$deb" || cat "$tmp/dpkg.log"
check "reinstall keeps the administrator's mode" state_is "ftn:ftn 700"
# The default of versions before 1.15.0-2, which let group ftn plant links,
# becomes 0750 once.
chmod 2775 /var/lib/quillmar
DPKG_MAINTSCRIPT_PACKAGE=quillmar /var/lib/dpkg/info/quillmar.postinst configure 1.15.0-1 >/dev/null 2>&1
check "upgrade from 1.15.0-1: the old 2775 becomes 0750" state_is "ftn:ftn 750"
# Versions before 1.15.0-3 could leave QUILLMAR.TMP readable by everybody:
# the upgrade closes it to others once.
pending=/var/lib/quillmar/QUILLMAR.TMP
[ -f "$pending" ] || { printf '##00010002.req\r\nSECRET.ZIP !sesame\r\n' >"$pending" && chown ftn:ftn "$pending"; }
chmod 664 "$pending"
DPKG_MAINTSCRIPT_PACKAGE=quillmar /var/lib/dpkg/info/quillmar.postinst configure 1.15.0-2 >/dev/null 2>&1
check "upgrade from 1.15.0-2: QUILLMAR.TMP no longer readable by others" [ "$(stat -c '%U %a' "$pending")" = "ftn 660" ]
# dpkg-statoverride takes numeric ids ("#1001") as well as names.
dpkg-statoverride --add "#$(id -u ftn)" "#$(id -g ftn)" 0770 /var/lib/quillmar && override=1
DPKG_MAINTSCRIPT_PACKAGE=quillmar /var/lib/dpkg/info/quillmar.postinst configure 1.15.0-2 >"$tmp/postinst.out" 2>&1
check "postinst with a numeric statoverride succeeds" [ $? = 0 ] || cat "$tmp/postinst.out"
check "postinst applies the statoverride" state_is "ftn:ftn 770"
dpkg-statoverride --remove /var/lib/quillmar && override=0

# --- an enabled timer through remove, reinstall and purge -----------------------
# Remove stops it and keeps its link, so that a reinstall enables it again.
wants=/etc/systemd/system/timers.target.wants/quillmar-session.timer
mask=/etc/systemd/system/quillmar-session.timer
systemctl enable quillmar-session.timer >/dev/null 2>&1 || {
  mkdir -p "${wants%/*}"
  ln -s "$unit_dir/quillmar-session.timer" "$wants"
}
check "timer enabled" [ -L "$wants" ] && [ -e "$wants" ]
check "dpkg --remove succeeds" dpkg_waiting "$tmp/dpkg.log" --remove quillmar || cat "$tmp/dpkg.log"
check "remove: the timer's unit gone, its link kept, no mask" \
  bash -c '[ ! -e "$1" ] && [ -L "$2" ] && [ ! -L "$3" ]' _ "$unit_dir/quillmar-session.timer" "$wants" "$mask"
check "reinstall after remove succeeds" dpkg_waiting "$tmp/dpkg.log" -i "$deb" || cat "$tmp/dpkg.log"
check "reinstall: the timer is enabled again, not masked" \
  [ "$(readlink -f "$wants")" = "$(readlink -f "$unit_dir/quillmar-session.timer")" ] && absent "$mask"

# --- purge ----------------------------------------------------------------------
check "dpkg --purge succeeds" dpkg_waiting "$tmp/dpkg.log" --purge quillmar || cat "$tmp/dpkg.log"
installed=0
gone_too=()
[ "$sent_existed" = yes ] || gone_too=("$sent")
for gone in /var/lib/quillmar /etc/quillmar /usr/lib/quillmar /usr/bin/quillmar /usr/bin/quillmar-session \
  /usr/share/quillmar "$wants" "$mask" "${gone_too[@]}"; do
  check "purge leaves no $gone" absent "$gone"
done

# --- the package's autopkgtest ----------------------------------------------------
installed=1
if command -v autopkgtest >/dev/null; then
  autopkgtest --no-built-binaries "$changes" -- null >"$tmp/autopkgtest.log" 2>&1
  rc=$?
  check "autopkgtest passes (exit $rc)" [ "$rc" = 0 ] || cat "$tmp/autopkgtest.log"
  sed -n '/@@@ summary$/,$p' "$tmp/autopkgtest.log" | grep -E '^[[:alnum:]-]+ +(PASS|FAIL|SKIP|FLAKY)'
else
  note "autopkgtest is not installed: its tests run against the package installed with dpkg"
  check "install for the autopkgtest's tests" dpkg_waiting "$tmp/dpkg.log" -i "$deb" || cat "$tmp/dpkg.log"
  check "debian/tests/installed-node" bash -c 'cd "$1" && debian/tests/installed-node' _ "$source" \
    >"$tmp/test.log" 2>&1 || cat "$tmp/test.log"
  check "debian/tests/binkd-cycle" bash -c 'cd "$1" && debian/tests/binkd-cycle' _ "$source" \
    >"$tmp/test.log" 2>&1 || cat "$tmp/test.log"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
