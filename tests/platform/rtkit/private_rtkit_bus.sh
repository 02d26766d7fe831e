# Sourced: RealtimeKit on a private system bus, with a policy service that
# grants what it is told, so that an ordinary user's requests get the answers
# a desktop session gets. Needs root (the broker changes other users' threads).
#
#   start_private_rtkit <work folder> <grant_policy_service> [ACTION...]
#     ACTION: org.freedesktop.RealtimeKit1.acquire-real-time,
#             org.freedesktop.RealtimeKit1.acquire-high-priority
#   Exports DBUS_SYSTEM_BUS_ADDRESS; returns 1 with `rtkit_unavailable` set
#   to the reason when the bus or the broker cannot be had here.
#   stop_private_rtkit
#   as_ordinary_user COMMAND...   runs it as nobody, without an rtprio limit

rtkit_daemon=${RTKIT_DAEMON:-/usr/libexec/rtkit-daemon}
rtkit_pids=()

start_private_rtkit() {
  local dir=$1 policy=$2
  shift 2
  rtkit_unavailable=""
  if [ "$(id -u)" -ne 0 ]; then
    rtkit_unavailable="not root: only root can start RealtimeKit"
  elif ! command -v dbus-daemon >/dev/null || ! command -v dbus-send >/dev/null; then
    rtkit_unavailable="no dbus-daemon (Debian package dbus)"
  elif [ ! -x "$rtkit_daemon" ]; then
    rtkit_unavailable="no $rtkit_daemon (Debian package rtkit)"
  elif ! id rtkit >/dev/null 2>&1; then
    rtkit_unavailable="no user rtkit for the broker to run as"
  fi
  [ -z "$rtkit_unavailable" ] || return 1

  mkdir -p "$dir"
  chmod 755 "$dir"
  local socket=$dir/system_bus_socket
  sed "s|@SOCKET@|$socket|" "$(dirname "${BASH_SOURCE[0]}")/system-bus.conf.in" >"$dir/bus.conf"
  dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile 2>"$dir/bus.log" &
  rtkit_pids+=($!)
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$socket
  for _ in $(seq 50); do [ -S "$socket" ] && break; sleep 0.1; done
  if [ ! -S "$socket" ]; then
    rtkit_unavailable="the private system bus did not start: $(cat "$dir/bus.log")"
    return 1
  fi
  "$policy" "$@" 2>"$dir/policy.log" &
  rtkit_pids+=($!)
  # The broker's own resource limits would forbid its log file
  # (RLIMIT_FSIZE 0); no canary, so no real-time thread of its own.
  "$rtkit_daemon" --stderr --no-canary --no-limit-resources 2>"$dir/rtkit.log" &
  rtkit_pids+=($!)
  for _ in $(seq 50); do
    bus_has org.freedesktop.RealtimeKit1 && bus_has org.freedesktop.PolicyKit1 && return 0
    sleep 0.1
  done
  rtkit_unavailable="RealtimeKit did not come up on the private bus: $(cat "$dir/rtkit.log" "$dir/policy.log")"
  return 1
}

bus_has() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

stop_private_rtkit() {
  local pid
  for pid in "${rtkit_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${rtkit_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rtkit_pids=()
}

as_ordinary_user() {
  prlimit --rtprio=0:0 setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all \
    env DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS" "$@"
}
