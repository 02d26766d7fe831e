#!/usr/bin/env bash
# The .deb as a user gets it: made with CPack from this build, unpacked, and
# the module run from it on the simulated ECU in automation mode.
#   deb_package.sh <cpack> <build folder>
set -euo pipefail
cpack=$1
build=$2
work=$(mktemp -d /tmp/offaccel-deb.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "deb package: $*" >&2; exit 1; }

(cd "$build" && "$cpack" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work/out/"*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no .deb made"
version=$(dpkg-deb -f "$deb" Version)
[ "$(dpkg-deb -f "$deb" Package)" = offaccel ] || fail "package name: $(dpkg-deb -f "$deb" Package)"
case "$(basename "$deb")" in
  "offaccel_${version}_"*.deb) ;;
  *) fail "file name $(basename "$deb") does not carry the version $version" ;;
esac
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "no library dependencies: $(dpkg-deb -f "$deb" Depends)"

dpkg-deb -x "$deb" "$work/root"
[ -x "$work/root/usr/bin/offaccel" ] || fail "no /usr/bin/offaccel"
man=$work/root/usr/share/man/man1/offaccel.1.gz
[ -f "$man" ] || fail "no man page"
gzip -dc "$man" | grep -q '^\.SH EXIT STATUS' || fail "the man page lacks its exit statuses"
gzip -dc "$man" | grep -qF "offaccel $version" || fail "the man page does not name version $version"

source "$(dirname "$0")/../support/devdir.sh"
make_devdir "$work/host"
write_dev_ini "$devdir" 0
status=0
timeout 60 "$work/root/usr/bin/offaccel" --headless SIM 01 "$devdir" >"$work/stdout" 2>&1 || status=$?
[ "$status" = 0 ] || { cat "$work/stdout"; fail "the unpacked module ended with status $status"; }
[ "$(stat -c %s "$devdir/dev.set")" = 16 ] || fail "dev.set is not 16 bytes"
trace=$(ls "$logdir/"*.log | head -n 1)
grep -qF "(offaccel $version)" "$trace" || fail "the trace does not name the module's version"
echo "deb package: $(basename "$deb") unpacked, the module learned on SIM"
