#!/usr/bin/env bash
# A copy of the module given CAP_SYS_NICE by a file capability, run by the
# user nobody with Qt's plugin path and generic plugins pointed at a plugin
# that marks its own loading: the module must say it is in secure mode, still
# show its window (offscreen), and the plugin's code must not run.
#   setcap_secure_test.sh <offaccel> <probe plugin folder>
# Exit 77 (skipped) with the reason where file capabilities cannot be had.
set -uo pipefail
offaccel=$1 probe=$2
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/../../support/devdir.sh"

skip() {
  echo "SKIP: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "not root: only root can give a file a capability"
command -v setcap >/dev/null || skip "no setcap (Debian package libcap2-bin)"
command -v setpriv >/dev/null || skip "no setpriv"

work=$(mktemp -d /tmp/offaccel-setcap.XXXXXX)
chmod 755 "$work"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
cp "$offaccel" "$work/offaccel"
chmod 755 "$work/offaccel"
cp -r "$probe" "$work/plugins"
chmod -R a+rX "$work/plugins"
setcap cap_sys_nice+ep "$work/offaccel" 2>"$work/setcap.err" ||
  skip "setcap failed here: $(cat "$work/setcap.err")"
make_devdir "$work/host"
write_dev_ini "$devdir" 5
mkdir "$work/marks"
chown -R 65534:65534 "$work/host" "$work/marks"

unshare_net=()
unshare --net true 2>/dev/null && unshare_net=(unshare --net --)
env -i PATH=/usr/bin:/bin HOME=/ QT_QPA_PLATFORM=offscreen \
  QT_PLUGIN_PATH="$work/plugins" QT_QPA_GENERIC_PLUGINS=offaccelprobe \
  OFFACCEL_PROBE_MARK="$work/marks/loaded" \
  "${unshare_net[@]}" setpriv --reuid=65534 --regid=65534 --clear-groups \
  "$work/offaccel" SIM 01 "$devdir" >"$work/out" 2>"$work/err" &
pid=$!

# The window is up once the worker's start has been read: give it time,
# then see whether the kernel gave the copy its capability at all.
module=""
for _ in $(seq 100); do
  module=$(pgrep -u 65534 -f "^$work/offaccel" | head -1)
  [ -n "$module" ] && grep -q "secure mode" "$work/err" && break
  sleep 0.1
done
sleep 1
caps=""
[ -n "$module" ] && caps=$(awk '/^CapPrm:/ { print $2 }' "/proc/$module/status" 2>/dev/null)
kill -TERM "$pid" 2>/dev/null
[ -n "$module" ] && kill -TERM "$module" 2>/dev/null
wait "$pid"
status=$?
pid=""
echo "exit status $status; standard error:"
cat "$work/err"
if [ -z "$caps" ] || [ $((0x$caps & (1 << 23))) -eq 0 ]; then
  skip "the kernel did not give the copy its file capability here (CapPrm ${caps:-unknown})"
fi

failures=0
grep -c "secure mode" "$work/err" | grep -qx 1 || {
  echo "FAIL: secure mode was not announced exactly once"
  failures=$((failures + 1))
}
[ ! -e "$work/marks/loaded" ] || {
  echo "FAIL: the plugin named by QT_PLUGIN_PATH and QT_QPA_GENERIC_PLUGINS was loaded"
  failures=$((failures + 1))
}
[ "$status" -eq 0 ] || {
  echo "FAIL: the module ended with status $status"
  failures=$((failures + 1))
}
[ "$failures" -eq 0 ] && echo "all checks passed"
exit $((failures > 0))
