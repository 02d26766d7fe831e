#!/usr/bin/env bash
# The zip as a Windows user gets it: made with CPack from this build,
# unpacked, and offaccel.exe run from it under wine on the simulated ECU in
# automation mode.
#   zip_package_under_wine.sh <cpack> <build folder> <wine-run> <version> <zip name>
set -euo pipefail
label="zip package"
source "$(dirname "$0")/package.sh"
make_package "$1" "$2" ZIP

zip=$work/out/$5
[ -f "$zip" ] || fail "no $5 made: $(ls "$work/out")"
mkdir "$work/unpacked"
(cd "$work/unpacked" && unzip -q "$zip")
[ "$(cd "$work/unpacked" && ls | sort | tr '\n' ' ')" = "README-Windows.txt offaccel.exe " ] ||
  fail "the zip holds: $(cd "$work/unpacked" && ls | tr '\n' ' ')"
readme=$work/unpacked/README-Windows.txt
[ "$(grep -c $'\r$' "$readme")" = "$(wc -l <"$readme")" ] ||
  fail "README-Windows.txt lines do not end with CR LF"
grep -q -- '--check-adapter' "$readme" || fail "README-Windows.txt lacks --check-adapter"

run_unpacked "$4" windows "$3" "$work/unpacked/offaccel.exe"
echo "$label: $5 unpacked, offaccel.exe learned on SIM under wine"
