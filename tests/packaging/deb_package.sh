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

# Everything root's; programs 0755, other files 0644, folders 0755.
while read -r mode owner _ _ _ path _; do
  [ "$owner" = root/root ] || fail "$path belongs to $owner"
  case "$mode:$path" in
    d*) want=drwxr-xr-x ;;
    *:./usr/bin/*) want=-rwxr-xr-x ;;
    *) want=-rw-r--r-- ;;
  esac
  [ "$mode" = "$want" ] || fail "$path has mode $mode, not $want"
done < <(dpkg-deb -c "$deb")

dpkg-deb -x "$deb" "$work/root"
[ -x "$work/root/usr/bin/offaccel" ] || fail "no /usr/bin/offaccel"
# Hardened: position-independent, relocations read-only and bound at start,
# fortified calls (lintian judges the same where it is installed).
elf=$(readelf -hldW --dyn-syms "$work/root/usr/bin/offaccel")
grep -q 'Type: *DYN' <<<"$elf" || fail "the program is not PIE"
grep -q GNU_RELRO <<<"$elf" || fail "no read-only relocations"
grep -q BIND_NOW <<<"$elf" || fail "no immediate binding"
grep -q '__[a-z_]*_chk' <<<"$elf" || fail "no fortified calls"

# Compressed as Debian wants (-9n): no name, no time stamp, best compression.
gzip_9n() { [ "$(od -A n -t u1 -j 3 -N 6 "$1" | tr -s ' ')" = " 0 0 0 0 0 2" ]; }
man=$work/root/usr/share/man/man1/offaccel.1.gz
[ -f "$man" ] || fail "no man page"
gzip_9n "$man" || fail "the man page is not compressed with gzip -9n"
gzip -dc "$man" | grep -q '^\.SH EXIT STATUS' || fail "the man page lacks its exit statuses"
gzip -dc "$man" | grep -qF "offaccel $version" || fail "the man page does not name version $version"
doc=$work/root/usr/share/doc/offaccel
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$doc/copyright" || fail "no machine-readable copyright file"
gzip_9n "$doc/changelog.gz" || fail "the changelog is not compressed with gzip -9n"
gzip -dc "$doc/changelog.gz" >"$work/changelog"
logged=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[ "$logged" = "$version" ] || fail "the changelog's latest entry is $logged, the package $version"

run_unpacked "$version" unix "$work/root/usr/bin/offaccel"
echo "$label: $(basename "$deb") unpacked, the module learned on SIM"
