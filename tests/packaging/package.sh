# Sourced by the package tests: a package made from this build with CPack,
# and the module run from it on the simulated ECU in automation mode.

work=$(mktemp -d /tmp/offaccel-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "$label: $*" >&2; exit 1; }

# Makes the package into $work/out.   make_package <cpack> <build folder> <generator>
make_package() {
  (cd "$2" && "$1" -G "$3" -B "$work/out" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
}

# Runs the unpacked module (its command before the three arguments) on SIM
# with the trace on, in a host tree under $work, and checks status 0,
# "dev.set" and the version in the trace.
#   run_unpacked <version> <path style: unix|windows> <command...>
run_unpacked() {
  local version=$1 style=$2 status=0 dir trace
  shift 2
  source "$(dirname "${BASH_SOURCE[0]}")/../support/devdir.sh"
  make_devdir "$work/host"
  write_dev_ini "$devdir" 0
  dir=$devdir
  [ "$style" = windows ] && dir="Z:${devdir//\//\\}"
  timeout 120 "$@" --headless SIM 01 "$dir" >"$work/stdout" 2>&1 || status=$?
  [ "$status" = 0 ] || { cat "$work/stdout"; fail "the unpacked module ended with status $status"; }
  [ "$(stat -c %s "$devdir/dev.set")" = 16 ] || fail "dev.set is not 16 bytes"
  trace=$(ls "$logdir/"*.log | head -n 1)
  # The module's version stands on a line of its own (CR LF) after the banner.
  grep -qF ": offaccel $version"$'\r' "$trace" || fail "the trace does not name the module's version"
}
