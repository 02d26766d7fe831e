#!/usr/bin/env bash
# The module in a real window under Xvfb, stopped by SIGHUP, SIGTERM and
# SIGINT in the middle of a run on the simulated adapter without an ECU:
# Start is clicked with the mouse, the signal comes during the second
# attempt, and the module must close through the window's own close as Exit
# does: exit status 0 within a bound, the recalibrated "dev.set" (the corrupt
# corrections mended) and the whole trace.
#   window_signals_under_xvfb.sh <module binary>
set -euo pipefail
module=$1

source "$(dirname "$0")/../support/xvfb.sh"
begin_window_test window-signals

source "$(dirname "$0")/../support/devdir.sh"
start_xvfb 800x600x24
export XDG_RUNTIME_DIR="$work"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

for signal in HUP TERM INT; do
  root="$work/$signal"
  make_devdir "$root/host"
  write_dev_ini "$devdir" 0
  # TiniLAdj 1000 and TiniHAdj -100000: corrupt, mended by the first pulse.
  printf '\xe8\x03\x00\x00\x60\x79\xfe\xff\x07\x00\x00\x00\x09\x00\x00\x00' >"$devdir/dev.set"

  "${isolate[@]}" "$module" SIM:noecu 01 "$devdir" >"$root/stdout" 2>"$root/stderr" &
  module_pid=$!
  wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^OFF ACCEL PO SIG$' | head -n 1) ||
    fail "$signal: the window did not appear: $(cat "$root/stderr")"
  sleep 0.3
  # Start ("Начать") sits at (344, 120), 75 x 25, in the window.
  xdotool mousemove --window "$wid" 381 132 click 1
  # Mid-run: the second wake-up pulse is under way (about 0.7 s per attempt).
  sleep 1.2
  kill "-$signal" "$module_pid"
  for _ in $(seq 100); do kill -0 "$module_pid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$module_pid" 2>/dev/null && fail "$signal: the module did not end within 5 s"
  wait "$module_pid" && status=0 || status=$?
  module_pid=""
  [ "$status" = 0 ] || fail "$signal: exit status $status: $(tail -n 20 "$root/stderr")"

  trace=$(ls "$logdir/"*.log 2>/dev/null | head -n 1)
  [ -n "$trace" ] || fail "$signal: no trace file"
  iconv -f CP1251 -t UTF-8 "$trace" >"$root/trace.txt"
  grep -q ': Fast Impulse' "$root/trace.txt" || fail "$signal: the run had not begun"
  tail -n 1 "$root/trace.txt" | grep -q ': Завершение работы модуля' ||
    fail "$signal: trace lacks its end"
  [ "$(stat -c %s "$devdir/dev.set")" = 16 ] || fail "$signal: dev.set is not 16 bytes"
  # Both pulse corrections mended (0..10 ms), the other two as they were.
  read -r low high rto p4 < <(od -An -t d4 -v "$devdir/dev.set")
  { [ "$low" -ge 0 ] && [ "$low" -le 10 ] && [ "$high" -ge 0 ] && [ "$high" -le 10 ]; } ||
    fail "$signal: corrections not mended: $low $high"
  [ "$rto $p4" = "7 9" ] || fail "$signal: other corrections changed: $rto $p4"
  echo "window stopped by SIG$signal: ok ($low $high $rto $p4)"
done
