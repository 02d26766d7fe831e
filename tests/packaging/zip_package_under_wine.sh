#!/usr/bin/env bash
# The zip as a Windows user gets it: made with CPack from this build,
# unpacked, and both programs run from it under wine on the simulated ECU in
# automation mode: offaccel.exe as the host starts it, its console twin
# offaccel.com as a person at a prompt does (and its adapter check).
#   zip_package_under_wine.sh <cpack> <build folder> <wine-run> <version> <zip name>
set -euo pipefail
label="zip package"
source "$(dirname "$0")/package.sh"
make_package "$1" "$2" ZIP

zip=$work/out/$5
[ -f "$zip" ] || fail "no $5 made: $(ls "$work/out")"
mkdir "$work/unpacked"
(cd "$work/unpacked" && unzip -q "$zip")
[ "$(cd "$work/unpacked" && ls | sort | tr '\n' ' ')" = "README-Windows.txt offaccel.com offaccel.exe " ] ||
  fail "the zip holds: $(cd "$work/unpacked" && ls | tr '\n' ' ')"
readme=$work/unpacked/README-Windows.txt
[ "$(grep -c $'\r$' "$readme")" = "$(wc -l <"$readme")" ] ||
  fail "README-Windows.txt lines do not end with CR LF"
grep -q -- '--check-adapter' "$readme" || fail "README-Windows.txt lacks --check-adapter"
grep -q 'offaccel.com' "$readme" || fail "README-Windows.txt does not say what offaccel.com is for"

run_unpacked "$4" windows "$3" "$work/unpacked/offaccel.exe"
rm -rf "$work/host"
run_unpacked "$4" windows "$3" "$work/unpacked/offaccel.com"
status=0
timeout 120 "$3" "$work/unpacked/offaccel.com" --check-adapter SIM >"$work/check" 2>&1 || status=$?
[ "$status" = 0 ] || { cat "$work/check"; fail "offaccel.com --check-adapter SIM ended with status $status"; }
# The check's words are Russian; in a file under wine they are in the OEM
# code page, so the port and rate tokens are what is looked for.
grep -q ' SIM: OK' "$work/check" && grep -q '^10400 bit/s: OK' "$work/check" || { cat "$work/check"; fail "no adapter check on standard output"; }
echo "$label: $5 unpacked, offaccel.exe and offaccel.com learned on SIM under wine"
