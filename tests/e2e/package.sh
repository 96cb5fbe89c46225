#!/bin/bash
# Builds the Debian package from a configured and built tree, unpacks it
# with "dpkg -x" into a scratch root and checks its layout; then runs the
# unpacked program through its /usr/bin link in JLL mode with a
# QUILLMAR.CFG in the unpacked /opt/quillmar.
#
#   package.sh BUILD-DIR [CPACK]
#
# Exit code 0: all checks passed; 77: dpkg-deb is not installed.
set -u
build=${1:?usage: package.sh BUILD-DIR [CPACK]}
cpack=${2:-cpack}
for tool in dpkg-deb dpkg; do
  command -v "$tool" >/dev/null || {
    echo "$tool is not installed: skipped"
    exit 77
  }
done
[ -f "$build/CPackConfig.cmake" ] || {
  echo "no CPackConfig.cmake in $build" >&2
  exit 1
}
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)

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

# Staging and package both go to the scratch directory.
if ! (cd "$build" && "$cpack" -G DEB -B "$tmp/pkg") >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log"
  echo "0 passed, 1 failed"
  exit 1
fi
deb=$tmp/pkg/quillmar_${version}_${arch}.deb
check "package file quillmar_${version}_${arch}.deb built" [ -f "$deb" ]
[ -f "$deb" ] || {
  ls -l "$tmp/pkg"
  echo "$passed passed, $failed failed"
  exit 1
}
field() { dpkg-deb -f "$deb" "$1"; }
check "control: Package" [ "$(field Package)" = quillmar ]
check "control: Version" [ "$(field Version)" = "$version" ]
check "control: Architecture" [ "$(field Architecture)" = "$arch" ]

root=$tmp/root
dpkg -x "$deb" "$root"
opt=$root/opt/quillmar
check "program in /opt/quillmar" [ -x "$opt/quillmar" -a ! -L "$opt/quillmar" ]
check "sample configuration" grep -q '^INBOUND=/var/spool/ftn/inb$' "$opt/QUILLMAR.CFG.sample"
check "wrapper, executable" [ -x "$opt/contrib/quillmar-session" ]
check "crontab example" [ -f "$opt/contrib/crontab.example" ]
check "logrotate snippet" [ -f "$opt/contrib/logrotate.quillmar" ]
check "manual page" [ "$(zcat "$root/usr/share/man/man1/quillmar.1.gz" | head -n 1 | cut -c1-12)" = ".TH QUILLMAR" ]
check "no manual page below /opt" [ ! -e "$opt/share" ]
check "/usr/bin/quillmar is a relative link" \
  [ "$(readlink "$root/usr/bin/quillmar")" = ../../opt/quillmar/quillmar ]
check "nothing but /opt/quillmar, /usr/bin and /usr/share/man" \
  [ -z "$(cd "$root" && find . -type f -o -type l | grep -v -e '^\./opt/quillmar/' -e '^\./usr/bin/quillmar$' -e '^\./usr/share/man/man1/')" ]

# The unpacked program, called through the link, finds its configuration
# beside the real executable.
mkdir -p "$tmp/node/in" "$tmp/node/out"
printf 'INBOUND=%s\nOUTBOUND=%s\n' "$tmp/node/in" "$tmp/node/out" >"$opt/QUILLMAR.CFG"
(cd "$tmp" && "$root/usr/bin/quillmar" JLL </dev/null >"$tmp/jll.out" 2>"$tmp/jll.err")
rc=$?
check "JLL through /usr/bin/quillmar exits 0" [ "$rc" = 0 ]
first=$(grep -m 1 -v '^$' "$tmp/jll.out")
check "JLL uses the unpacked /opt/quillmar/QUILLMAR.CFG" \
  [ "$first" = "Using configfile    :$opt/QUILLMAR.CFG" ]
if [ "$failed" -ne 0 ]; then
  echo "--- JLL output (exit code $rc)"
  cat "$tmp/jll.out" "$tmp/jll.err"
  echo "--- package contents"
  dpkg-deb -c "$deb"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
