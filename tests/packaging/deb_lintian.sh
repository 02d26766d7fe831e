#!/usr/bin/env bash
# The .deb as Debian's own checker sees it: no error, no warning, and none of
# the hardening tags (shown as information) that a program built without
# fortified calls, PIE, read-only relocations or immediate binding gets.
# Skipped (status 77) only where lintian is not installed.
#   deb_lintian.sh <cpack> <build folder>
set -euo pipefail
label="deb lintian"
if ! command -v lintian >/dev/null; then
  echo "$label: skipped: lintian is not installed (script/bootstrap installs it)"
  exit 77
fi
source "$(dirname "$0")/package.sh"
make_package "$1" "$2" DEB
deb=$(ls "$work/out/"*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no .deb made"

# Every tag shown, the informational ones included; judged here, not by
# lintian's own exit status.
lintian --display-info --pedantic --fail-on none "$deb" >"$work/lintian.txt" 2>&1 ||
  { cat "$work/lintian.txt"; fail "lintian did not run"; }
tags=$(grep -E '^[EWIP]: ' "$work/lintian.txt" || true)
[ -z "$tags" ] || echo "$tags"
if grep -qE '^[EW]: |hardening-' <<<"$tags"; then
  fail "errors, warnings or hardening tags (above)"
fi
echo "$label: $(basename "$deb"): no error, no warning, no hardening tag"
