#!/usr/bin/env bash
# The zip as a Windows user gets it: made with CPack from this build,
# unpacked, and offaccel.exe run from it under wine on the simulated ECU in
# automation mode.
#   zip_package_under_wine.sh <cpack> <build folder> <wine-run> <version> <zip name>
set -euo pipefail
cpack=$1
build=$2
wine_run=$3
version=$4
zip_name=$5
work=$(mktemp -d /tmp/offaccel-zip.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "zip package: $*" >&2; exit 1; }

(cd "$build" && "$cpack" -G ZIP -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
zip=$work/out/$zip_name
[ -f "$zip" ] || fail "no $(basename "$zip") made: $(ls "$work/out")"
mkdir "$work/unpacked"
(cd "$work/unpacked" && unzip -q "$zip")
[ "$(cd "$work/unpacked" && ls | sort | tr '\n' ' ')" = "README-Windows.txt offaccel.exe " ] ||
  fail "the zip holds: $(cd "$work/unpacked" && ls | tr '\n' ' ')"
readme=$work/unpacked/README-Windows.txt
[ "$(grep -c $'\r$' "$readme")" = "$(wc -l <"$readme")" ] || fail "README-Windows.txt lines do not end with CR LF"
grep -q -- '--check-adapter' "$readme" || fail "README-Windows.txt lacks --check-adapter"

source "$(dirname "$0")/../support/devdir.sh"
make_devdir "$work/host"
write_dev_ini "$devdir" 0
winpath() { printf 'Z:%s' "${1//\//\\}"; }
status=0
timeout 120 "$wine_run" "$work/unpacked/offaccel.exe" --headless SIM 01 "$(winpath "$devdir")" \
  >"$work/stdout" 2>&1 || status=$?
[ "$status" = 0 ] || { cat "$work/stdout"; fail "the unpacked module ended with status $status"; }
[ "$(stat -c %s "$devdir/dev.set")" = 16 ] || fail "dev.set is not 16 bytes"
trace=$(ls "$logdir/"*.log | head -n 1)
grep -qF "(offaccel $version)" "$trace" || fail "the trace does not name the module's version"
echo "zip package: $(basename "$zip") unpacked, offaccel.exe learned on SIM under wine"
