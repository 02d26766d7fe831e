#!/usr/bin/env bash
# The .deb as a user gets it: made with CPack from this build, unpacked, and
# the module run from it on the simulated ECU in automation mode.
#   deb_package.sh <cpack> <build folder>
set -euo pipefail
label="deb package"
source "$(dirname "$0")/package.sh"
make_package "$1" "$2" DEB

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

run_unpacked "$version" unix "$work/root/usr/bin/offaccel"
echo "$label: $(basename "$deb") unpacked, the module learned on SIM"
