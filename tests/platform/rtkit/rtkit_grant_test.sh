#!/usr/bin/env bash
# An ordinary user asks the real RealtimeKit for the timing frame's priority:
# the broker runs on a private system bus beside a policy service that grants
# what each case allows, as a desktop's does for its local session. The
# benchmark's --grant shows the grant and the thread afterwards; a learning
# run of the module on SIM shows the trace notice of its first wake-up.
#   rtkit_grant_test.sh <offaccel> <bench_timing> <grant_policy_service>
# Exit 77 (skipped) with the reason where RealtimeKit cannot be had here.
set -uo pipefail
offaccel=$1 bench=$2 policy=$3
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/private_rtkit_bus.sh"
source "$here/../../support/devdir.sh"

work=$(mktemp -d /tmp/offaccel-rtkit.XXXXXX)
chmod 755 "$work"
trap 'stop_private_rtkit; rm -rf "$work"' EXIT

realtime=org.freedesktop.RealtimeKit1.acquire-real-time
high=org.freedesktop.RealtimeKit1.acquire-high-priority
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# check_case <name> <expected grant line> <expected trace notice> [ACTION...]
check_case() {
  local name=$1 grant=$2 notice=$3
  shift 3
  echo "== $name"
  if ! start_private_rtkit "$work/$name/bus" "$policy" "$@"; then
    echo "SKIP: $rtkit_unavailable"
    exit 77
  fi
  local out
  out=$(as_ordinary_user "$bench" --grant)
  echo "$out"
  grep -qxF "granted: $grant" <<<"$out" || fail "$name: the grant is not '$grant'"
  grep -q '^after: SCHED_OTHER\( (reset on fork)\)\? priority 0 nice 0,' <<<"$out" ||
    fail "$name: the thread is not back to SCHED_OTHER at nice 0 after leaving"
  if [ "$grant" != "normal (nothing granted)" ]; then
    grep -q '^inside: .*hard RLIMIT_RTTIME [0-9]* us$' <<<"$out" ||
      [ "$grant" = "raised (RealtimeKit nice -15)" ] ||
      fail "$name: RLIMIT_RTTIME was not lowered for the broker"
  fi

  local host=$work/$name/host
  make_devdir "$host"
  write_dev_ini "$devdir" 5
  chown -R 65534:65534 "$work/$name/host"
  as_ordinary_user "$offaccel" --headless SIM 01 "$devdir" >"$work/$name/run.log" 2>&1
  local status=$?
  [ "$status" -eq 0 ] || fail "$name: the learning run ended with status $status"
  local trace
  trace=$(cat "$logdir"/*.log 2>/dev/null | iconv -f CP1251 -t UTF-8)
  grep -q "^[0-9]*: $notice"$'\r'"\?$" <<<"$trace" ||
    fail "$name: the trace lacks '$notice'"
  grep "Приоритет" <<<"$trace"
  stop_private_rtkit
  cat "$work/$name/bus/policy.log"
}

check_case realtime "real-time (RealtimeKit SCHED_RR 20)" \
  "Приоритет реального времени: RealtimeKit SCHED_RR 20" "$realtime" "$high"
check_case raised "raised (RealtimeKit nice -15)" "Приоритет повышен: RealtimeKit nice -15" "$high"
check_case refused "normal (nothing granted)" "Приоритет реального времени недоступен"

[ "$failures" -eq 0 ] && echo "all cases passed"
exit $((failures > 0))
