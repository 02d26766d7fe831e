# Sourced by the window tests: their scratch folder, Xvfb, and the module
# under it.

# Makes the scratch folder `work` and `fail`; whatever ends the test, the
# module ("$module_pid", once started) and Xvfb are ended and the folder
# goes.   begin_window_test <name of the scratch folder>
begin_window_test() {
  work=$(mktemp -d "/tmp/offaccel-$1.XXXXXX")
  xvfb_pid=""
  module_pid=""
  trap end_window_test EXIT
}
end_window_test() {
  [ -n "$module_pid" ] && kill -9 "$module_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
fail() { echo "FAIL: $*" >&2; exit 1; }

# Starts Xvfb on a display number the server picks itself (so parallel tests
# never race for one) and exports DISPLAY.   start_xvfb <screen, e.g. 800x600x24>
start_xvfb() {
  local numberFile="$work/xvfb-display"
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$numberFile" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$numberFile" ] && break; sleep 0.1; done
  local display
  display=$(head -n 1 "$numberFile")
  [ -n "$display" ] || fail "Xvfb did not start"
  export DISPLAY=":$display"
}

# As root the module gets a network namespace of its own, so that its
# per-user guard (an abstract socket) meets no module of a parallel test.
isolate=()
if [ "$(id -u)" = 0 ] && unshare --net -- true 2>/dev/null; then isolate=(unshare --net --); fi
