#!/bin/bash
# Builds the Debian package as a maintainer does: the upstream tarball from
# this tree (scripts/orig-tarball), debian/ beside it, dpkg-buildpackage of
# source and binary in a scratch directory (this tree is left alone). Then
# checks it: the version against the project's, control fields, Debian's
# file layout, the stripped programs, the conffiles, lintian (pedantic, on
# the .changes: the source, the .dsc and the .debs; nothing may be
# reported), the systemd units (systemd-analyze verify) and the maintainer
# scripts against a scratch root (as root only). Also checks that
# "cmake --install" keeps its own prefix, /opt/quillmar.
#
#   package.sh SOURCE-DIR OUT-DIR
#
# OUT-DIR receives the .changes with everything it names (source and
# packages) for package_install.sh.
# Exit code 0: all checks passed; 77: a tool of a package build is missing
# or SOURCE-DIR is no git checkout.
# shellcheck disable=SC2016,SC2317 # "bash -c" scripts take their arguments as $1...; check calls the helpers
set -u
source=${1:?usage: package.sh SOURCE-DIR OUT-DIR}
out=${2:?usage: package.sh SOURCE-DIR OUT-DIR}
for tool in dpkg-deb dpkg dpkg-buildpackage dh cmake ninja git xz; do
  command -v "$tool" >/dev/null || {
    echo "$tool is not installed: skipped"
    exit 77
  }
done
git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1 || {
  echo "$source is no git checkout (the upstream tarball is made from git's file list): skipped"
  exit 77
}
rm -rf "$out"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-package.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
tmp=$(readlink -f "$tmp")

passed=0 failed=0
check() { # DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $what"
  fi
}
# Composite conditions for check.
files() { local f; for f; do [ -f "$f" ] || return 1; done; }
programs_in() { local f; for f; do [ -x "$f" ] && [ ! -L "$f" ] || return 1; done; }
has_lines() { # FILE LINE...: every LINE is a whole line of FILE
  local file=$1 line
  shift
  for line; do grep -qxF -- "$line" "$file" || return 1; done
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

# --- build -----------------------------------------------------------------
version=$(cd "$source" && dpkg-parsechangelog -SVersion)
upstream=${version%-*}
arch=$(dpkg --print-architecture)
project_version=$(sed -n 's/^project(quillmar VERSION \([0-9.]*\) .*/\1/p' "$source/CMakeLists.txt")
check "debian/changelog's version $version is a revision of the project's $project_version" \
  [ "$upstream" = "$project_version" ]
pkg=$tmp/pkg
tree=$pkg/quillmar-$upstream
mkdir "$pkg"
if ! { "$source/scripts/orig-tarball" "$pkg" && tar -xf "$pkg/quillmar_$upstream.orig.tar.xz" -C "$pkg" &&
  cp -a "$source/debian" "$tree/" &&
  (cd "$tree" && DEB_BUILD_OPTIONS=parallel=4 dpkg-buildpackage -us -uc); } >"$tmp/build.log" 2>&1; then
  cat "$tmp/build.log"
  failed=$((failed + 1))
  finish
fi
changes=$pkg/quillmar_${version}_${arch}.changes
deb=$pkg/quillmar_${version}_${arch}.deb
check "quillmar_${version}_${arch}.deb and .changes built" files "$deb" "$changes"
[ -f "$deb" ] || {
  ls -l "$pkg"
  finish
}
mkdir -p "$out"
cp "$changes" "$out/"
sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]* [0-9]* [^ ]* [^ ]* //p' "$changes" |
  while IFS= read -r f; do cp "$pkg/$f" "$out/"; done
cp "$pkg/quillmar_$upstream.orig.tar.xz" "$out/"
check "the source package builds its tree back (dpkg-source -x)" \
  dpkg-source -x --no-check "$pkg/quillmar_$version.dsc" "$tmp/unpacked" >/dev/null 2>&1

# --- control fields --------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
check "control: Package" [ "$(field Package)" = quillmar ]
check "control: Version" [ "$(field Version)" = "$version" ]
check "control: Architecture" [ "$(field Architecture)" = "$arch" ]
check "control: Recommends binkd" [ "$(field Recommends)" = binkd ]
check "control: conffiles" \
  [ "$(dpkg-deb -I "$deb" conffiles)" = $'/etc/logrotate.d/quillmar\n/etc/quillmar/QUILLMAR.CFG' ]

# --- layout ----------------------------------------------------------------
root=$tmp/root
dpkg-deb -x "$deb" "$root"
lib=$root/usr/lib/quillmar
# The programs the build installs, as cmake/Packaging.cmake lists them.
read -r -a programs < <(sed -n 's/^set(QUILLMAR_PROGRAM_\(TARGETS\|SCRIPTS\) \(.*\))$/\2/p' \
  "$source/cmake/Packaging.cmake" | tr '\n' ' ')
check "programs listed: ${programs[*]}" [ "${#programs[@]}" -ge 4 ]
for p in "${programs[@]}"; do
  check "$p in /usr/lib/quillmar" programs_in "$lib/$p"
  check "/usr/bin/$p -> ../lib/quillmar/$p" [ "$(readlink "$root/usr/bin/$p")" = "../lib/quillmar/$p" ]
  check "manual page of $p" [ "$(zcat "$root/usr/share/man/man1/$p.1.gz" | head -n 1 | cut -d ' ' -f 1)" = .TH ]
done
check "quillmar-status --version runs from the unpacked /usr/bin" \
  [ "$("$root/usr/bin/quillmar-status" --version 2>&1)" = "quillmar-status $upstream" ]
check "quillmar is stripped" bash -c '! readelf -S "$1" | grep -q "\.symtab"' _ "$lib/quillmar"
check "quillmar is hardened: PIE, full RELRO" bash -c \
  'readelf -h "$1" | grep -q "Type: *DYN" && readelf -d "$1" | grep -q "FLAGS.*BIND_NOW"' _ "$lib/quillmar"
check "QUILLMAR.CFG links to /etc/quillmar" [ "$(readlink "$lib/QUILLMAR.CFG")" = /etc/quillmar/QUILLMAR.CFG ]
check "QUILLMAR.TMP links to /var/lib/quillmar" [ "$(readlink "$lib/QUILLMAR.TMP")" = /var/lib/quillmar/QUILLMAR.TMP ]
check "QUILLMAR.CNT links to /var/lib/quillmar" [ "$(readlink "$lib/QUILLMAR.CNT")" = /var/lib/quillmar/QUILLMAR.CNT ]
check "configuration reads Debian binkd's configuration" grep -qx 'BINKDCONFIG=/etc/binkd/binkd.cfg' "$root/etc/quillmar/QUILLMAR.CFG"
check "quillmar-request --version runs from the unpacked /usr/bin" \
  [ "$("$root/usr/bin/quillmar-request" --version 2>&1)" = "quillmar-request $upstream" ]
check "binkd's hook in /usr/share/quillmar, as in the source tree" \
  cmp -s "$root/usr/share/quillmar/quillmar-binkd-hook.pl" "$source/contrib/quillmar-binkd-hook.pl"
check "the sample configuration names the hook's directory" \
  grep -qx 'SENTDIR=/var/spool/ftn/quillmar-sent/' "$root/etc/quillmar/QUILLMAR.CFG"
check "logrotate runs as ftn" grep -q '^[[:space:]]*su ftn ftn$' "$root/etc/logrotate.d/quillmar"
# The cron example mails failures to root (ftn reads no mail) and runs the
# line the README gives.
crontab=$root/usr/share/doc/quillmar/examples/crontab.example
cron_line=$(grep -v -e '^#' -e '^MAILTO=' -e '^$' "$crontab" | tr -s ' \t' ' ')
check "crontab example: MAILTO=root" grep -qx 'MAILTO=root' "$crontab"
check "crontab example: the README's line ($cron_line)" \
  bash -c 'tr -s " \t" " " <"$1" | grep -qxF -- " $2"' _ "$source/README.md" "$cron_line"
units=$root/lib/systemd/system
check "systemd units" files "$units/quillmar-session.service" "$units/quillmar-session.timer"
check "the JSON schema of quillmar-status, as in the source tree" \
  cmp -s "$root/usr/share/quillmar/quillmar-status.schema.json" "$source/docs/quillmar-status.schema.json"
check "machine-readable copyright" grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
  "$root/usr/share/doc/quillmar/copyright"
check "changelog.Debian.gz names this version" \
  bash -c '[ "$(zcat "$1" | head -n 1)" = "quillmar ($2) unstable; urgency=medium" ]' _ \
  "$root/usr/share/doc/quillmar/changelog.Debian.gz" "$version"
outside=$(cd "$root" && find . ! -type d | grep -v -E -e '^\./usr/(lib|share/doc)/quillmar/' \
  -e '^\./usr/bin/quillmar' -e '^\./usr/share/man/man1/quillmar' \
  -e '^\./lib/systemd/system/quillmar-session\.(service|timer)$' \
  -e '^\./etc/(quillmar/QUILLMAR\.CFG|logrotate\.d/quillmar)$' \
  -e '^\./usr/share/lintian/overrides/quillmar$' \
  -e '^\./usr/share/quillmar/(quillmar-binkd-hook\.pl|quillmar-status\.schema\.json)$')
check "no file outside the package's places (none in /opt):${outside:+ $outside}" [ -z "$outside" ]

# --- lintian -----------------------------------------------------------------
# On the .changes: the source package, the .dsc and both .debs.
if command -v lintian >/dev/null; then
  lintian --pedantic --display-info "$changes" 2>&1 | grep -v '^running with root privileges' >"$tmp/lintian"
  check "lintian --pedantic reports nothing" [ ! -s "$tmp/lintian" ] || cat "$tmp/lintian"
else
  echo "lintian is not installed: not checked"
fi

# --- systemd units -------------------------------------------------------------
# The units as packaged, with the wrapper taken from the unpacked tree (the
# installed units are verified as they are by package_install.sh).
if command -v systemd-analyze >/dev/null; then
  mkdir "$tmp/units"
  sed "s|^ExecStart=/usr/bin/quillmar-session|ExecStart=$root/usr/bin/quillmar-session|" \
    "$units/quillmar-session.service" >"$tmp/units/quillmar-session.service"
  cp "$units/quillmar-session.timer" "$tmp/units/"
  check "systemd-analyze verify" systemd-analyze verify --man=no \
    "$tmp/units/quillmar-session.service" "$tmp/units/quillmar-session.timer"
  check "service: oneshot as ftn, with a start time-out" has_lines "$tmp/units/quillmar-session.service" \
    Type=oneshot User=ftn TimeoutStartSec=50min
  check "timer: every 30 minutes, persistent" has_lines "$tmp/units/quillmar-session.timer" \
    'OnCalendar=*:00/30' Persistent=true
else
  echo "systemd-analyze is not installed: units not verified"
fi

# --- maintainer scripts against a scratch root ----------------------------------
# As dpkg runs them, with DPKG_ROOT (which dpkg-statoverride and
# deb-systemd-helper honour too): first install, upgrades, an
# administrator's statoverride, an enabled timer through remove and purge.
if [ "$(id -u)" = 0 ]; then
  dpkg-deb -e "$deb" "$tmp/control"
  mkdir -p "$root/var/lib/dpkg"
  : >"$root/var/lib/dpkg/statoverride"
  state=$root/var/lib/quillmar
  maint() { # SCRIPT ARGS...
    local script=$1
    shift
    DPKG_ROOT=$root DPKG_MAINTSCRIPT_PACKAGE=quillmar sh "$tmp/control/$script" "$@" \
      >"$tmp/maint.out" 2>&1 || { cat "$tmp/maint.out"; return 1; }
  }
  state_is() { [ "$(stat -c '%U:%G %a' "$state")" = "$1" ]; }
  check "postinst configure (first install) succeeds" maint postinst configure ''
  if getent passwd ftn >/dev/null && getent group ftn >/dev/null; then
    check "postinst: /var/lib/quillmar is ftn:ftn 750" state_is "ftn:ftn 750"
  else
    check "postinst without user ftn: /var/lib/quillmar is root:root 750" state_is "root:root 750"
  fi
  # The hook's directory: made for ftn once binkd's spool exists, then
  # left as the administrator has it.
  sent=$root/var/spool/ftn/quillmar-sent
  check "postinst without binkd's spool: no directory for the hook" [ ! -e "$sent" ]
  mkdir -p "$root/var/spool/ftn"
  check "postinst configure (reconfigure) succeeds" maint postinst configure "$version"
  if getent passwd ftn >/dev/null && getent group ftn >/dev/null; then
    check "postinst: the hook's directory is ftn:ftn 750" [ "$(stat -c '%U:%G %a' "$sent")" = "ftn:ftn 750" ]
    chown root:root "$sent"
    chmod 700 "$sent"
    maint postinst configure "$version"
    check "postinst leaves an existing directory of the hook alone" \
      [ "$(stat -c '%U:%G %a' "$sent")" = "root:root 700" ]
  else
    check "postinst without user ftn: no directory for the hook" [ ! -e "$sent" ]
  fi
  # QUILLMAR.TMP, left readable by everybody by an older version, is closed
  # to others on the upgrade from it, not on later ones, and never through
  # a link; its group keeps what it had.
  pending=$state/QUILLMAR.TMP
  printf '##00010002.req\r\nSECRET.ZIP !sesame\r\n' >"$pending"
  chmod 664 "$pending"
  check "postinst configure (upgrade from 1.15.0-2) succeeds" maint postinst configure 1.15.0-2
  check "upgrade from 1.15.0-2: QUILLMAR.TMP no longer readable by others" [ "$(stat -c %a "$pending")" = 660 ]
  chmod 644 "$pending"
  maint postinst configure "$version"
  check "upgrade from $version leaves QUILLMAR.TMP's mode alone" [ "$(stat -c %a "$pending")" = 644 ]
  mv "$pending" "$tmp/pending-elsewhere"
  ln -s "$tmp/pending-elsewhere" "$pending"
  maint postinst configure 1.15.0-2
  check "upgrade: a link in the place of QUILLMAR.TMP is neither followed nor changed" \
    bash -c '[ -L "$1" ] && [ "$(stat -c %a "$2")" = 644 ]' _ "$pending" "$tmp/pending-elsewhere"
  rm -f "$pending"
  # An administrator's hardening outlives an upgrade.
  chown 64100:64100 "$state"
  chmod 700 "$state"
  check "postinst configure (upgrade) succeeds" maint postinst configure 1.15.0-2
  check "upgrade keeps the administrator's owner and mode" \
    [ "$(stat -c '%u:%g %a' "$state")" = "64100:64100 700" ]
  # A statoverride entry with numeric ids, as dpkg-statoverride takes them.
  DPKG_ROOT=$root dpkg-statoverride --add '#64123' '#64124' 0710 /var/lib/quillmar
  check "postinst with a numeric statoverride succeeds" maint postinst configure 1.15.0-2
  check "numeric statoverride applied" [ "$(stat -c '%u:%g %a' "$state")" = "64123:64124 710" ]
  DPKG_ROOT=$root dpkg-statoverride --remove /var/lib/quillmar
  # The timer, enabled by the administrator: remove keeps its link, so
  # that a reinstall enables it again (and undoes the mask that the remove
  # of 1.15.0-3 left); purge removes the link.
  wants=$root/etc/systemd/system/timers.target.wants/quillmar-session.timer
  mask=$root/etc/systemd/system/quillmar-session.timer
  mkdir -p "${wants%/*}"
  ln -s /lib/systemd/system/quillmar-session.timer "$wants"
  maint postinst configure 1.15.0-2
  if command -v deb-systemd-helper >/dev/null; then
    enabled_unmasked() { [ -L "$wants" ] && [ ! -L "$mask" ]; }
    check "postrm remove succeeds" maint postrm remove
    check "remove keeps the enabled timer's link and masks nothing" enabled_unmasked
    DPKG_ROOT=$root DPKG_MAINTSCRIPT_PACKAGE=quillmar deb-systemd-helper mask quillmar-session.timer
    check "the mask of 1.15.0-3's remove in place" [ "$(readlink "$mask")" = /dev/null ]
    check "postinst configure (reinstall) succeeds" maint postinst configure 1.15.0-3
    check "reinstall: the timer enabled, the old remove's mask gone" enabled_unmasked
    check "postrm purge succeeds" maint postrm purge
    check "purge leaves no link of the timer and no mask" \
      bash -c '[ ! -L "$1" ] && [ ! -L "$2" ]' _ "$wants" "$mask"
  else
    echo "deb-systemd-helper is not installed: timer links not checked"
    maint postrm purge
  fi
  check "postrm purge removes /var/lib/quillmar, /etc/quillmar and the hook's directory" \
    bash -c '[ ! -e "$1/var/lib/quillmar" ] && [ ! -e "$1/etc/quillmar" ] && [ ! -e "$1/var/spool/ftn/quillmar-sent" ]' _ "$root"
fi

# --- cmake --install ----------------------------------------------------------------
# The default prefix of a fresh configuration, and an install of the package
# build's tree there.
cmake -S "$source" -B "$tmp/configured" -G Ninja -DBUILD_TESTING=OFF >"$tmp/configure.log" 2>&1
check "cmake --install: the default prefix is /opt/quillmar" \
  grep -qx 'CMAKE_INSTALL_PREFIX:PATH=/opt/quillmar' "$tmp/configured/CMakeCache.txt"
DESTDIR=$tmp/dest cmake --install "$tree/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)" \
  --prefix /opt/quillmar >"$tmp/install.log" 2>&1
check "cmake --install succeeds" [ $? = 0 ]
opt=$tmp/dest/opt/quillmar
check "cmake --install: programs in /opt/quillmar" \
  programs_in "$opt/quillmar" "$opt/quillmar-session"
check "cmake --install: sample configuration, manual pages" files "$opt/QUILLMAR.CFG.sample" \
  "$opt/share/man/man1/quillmar.1" "$opt/share/man/man1/quillmar-session.1"
check "cmake --install: binkd's hook" files "$opt/contrib/quillmar-binkd-hook.pl"
check "cmake --install: service runs the installed wrapper" \
  grep -qx 'ExecStart=/opt/quillmar/quillmar-session' "$opt/contrib/quillmar-session.service"

if [ "$failed" -ne 0 ]; then
  echo "--- package contents"
  dpkg-deb -c "$deb"
fi
finish
