#!/usr/bin/env bash
# The module in a real window under Xvfb, started as the host starts it on the
# simulated ECU: Start is clicked with the mouse as a user would, the outcome
# is read back from the screen (the green success text), then OK closes the
# module; the trace, "dev.set" and the exit status are checked, and the
# screenshots are kept as artefacts.
#   window_under_xvfb.sh <module binary> <artefact folder>
set -euo pipefail
module=$1
artifacts=$2
mkdir -p "$artifacts"

source "$(dirname "$0")/../support/xvfb.sh"
begin_window_test window

source "$(dirname "$0")/../support/devdir.sh"
make_devdir "$work/host"
write_dev_ini "$devdir" 0
printf '\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' >"$devdir/dev.set"

start_xvfb 800x600x24

export XDG_RUNTIME_DIR="$work"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
"${isolate[@]}" "$module" SIM 01 "$devdir" >"$work/stdout" 2>"$work/stderr" &
module_pid=$!

wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^OFF ACCEL PO SIG$' | head -n 1) ||
  fail "the window did not appear: $(cat "$work/stderr")"
sleep 0.5
import -window root "$artifacts/window-ready.png"

# Start ("Начать") sits at (344, 120), 75 x 25, in the window.
xdotool mousemove --window "$wid" 381 132 click 1

# The outcome text is written in green (0, 128, 0) in the headline area.
green_pixels() {
  import -window "$wid" "$work/shot.png"
  convert "$work/shot.png" -crop 490x40+0+0 +repage -format %c histogram:info:- |
    awk '/#008000/ { sum += $1 } END { print sum + 0 }'
}
found=0
for _ in $(seq 60); do
  sleep 0.5
  if [ "$(green_pixels)" -gt 20 ]; then found=1; break; fi
done
cp "$work/shot.png" "$artifacts/window-outcome.png"
[ "$found" = 1 ] || fail "no green outcome text on the screen (see $artifacts/window-outcome.png)"

# Exit, now reading "OK", sits at (424, 120).
xdotool mousemove --window "$wid" 461 132 click 1
for _ in $(seq 100); do kill -0 "$module_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$module_pid" 2>/dev/null && fail "the module did not end after OK"
wait "$module_pid" && status=0 || status=$?
module_pid=""
[ "$status" = 0 ] || fail "exit status $status: $(tail -n 30 "$work/stderr")"

trace=$(ls "$logdir/"*.log 2>/dev/null | head -n 1)
[ -n "$trace" ] || fail "no trace file"
iconv -f CP1251 -t UTF-8 "$trace" >"$artifacts/window-trace.txt"
grep -q ': Fast Init OK' "$artifacts/window-trace.txt" || fail "trace lacks the wake-up"
grep -q ': Завершение работы модуля' "$artifacts/window-trace.txt" || fail "trace lacks its end"
[ "$(stat -c %s "$devdir/dev.set")" = 16 ] || fail "dev.set is not 16 bytes"
echo "window end to end: ok (screenshots in $artifacts)"
