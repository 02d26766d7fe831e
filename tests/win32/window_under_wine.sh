#!/usr/bin/env bash
# The Windows module in its native window under wine on Xvfb, started as the
# host starts it. Windows itself is asked about the form (client area, styles,
# controls and their texts) through a probe program; Start and Exit are
# clicked with the mouse; the outcome is read back from the screen (the green
# success text); exit status, trace and "dev.set" are checked. One scenario a
# run, each a CTest test of its own:
#   prefix       the test's own wine prefix, made once (the others need it)
#   sim          SIM: the form as Windows reports it; Start, the success text, OK
#   pty          the same through a wine COM port on a pseudo-terminal whose
#                peer plays adapter and ECU (the Win32 port code)
#   exit         an ECU that never answers: Exit during the run closes through
#                the handshake
#   logoff       the same ended by a log-off: the files are written before
#                WM_ENDSESSION returns
#   headless-logoff  automation mode ended by a log-off through its hidden
#                window: the files are written before WM_ENDSESSION returns
#   missing-ini  no "dev.ini": the message box with the application title, then the end
#   dpi150       150 % (144 DPI): the form scales its pixel sizes; Tab and Space press Exit
# The scenarios share the prefix (its wineserver, its screen resolution and
# the module's named mutex), so they never run at the same time.
# Screenshots and probe outputs are kept as artefacts. <wine> is the wine the
# build runs its programs with (wine, wine64, or <build>/wine-qemu/wine where
# 32-bit wine runs under qemu-i386); its wineserver is found beside it.
#   window_under_wine.sh <scenario> <offaccel.exe> <formprobe.exe> <wine> <prefix> <artefact folder> <pty peer>
set -euo pipefail
scenario=$1
module=$2
probe=$3
wine=$4
prefix=$5
artifacts=$6
peer=$7
mkdir -p "$artifacts"
wineserver="${wine%/*}/wineserver"
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

work=$(mktemp -d /tmp/offaccel-wine-window.XXXXXX)
xvfb_pid=""
module_pid=""
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
cleanup() {
  [ -n "$module_pid" ] && kill -9 "$module_pid" 2>/dev/null || true
  "$wineserver" -k 2>/dev/null || true  # this prefix's wineserver only
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Set the prefix's screen resolution (96 = 100 %) for the next wine start.
set_dpi() {
  "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  timeout 60 "$wineserver" -w || "$wineserver" -k
}

# The test's own prefix, made once. No window manager runs on Xvfb, so wine
# draws the frame, caption and close box itself (unmanaged windows).
make_prefix() {
  [ -f "$prefix/.ready" ] && return 0
  mkdir -p "$prefix"
  (
    flock 9
    if [ ! -f "$prefix/.ready" ]; then
      "$wine" wineboot -i >/dev/null 2>&1
      "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
      "$wineserver" -w
      touch "$prefix/.ready"
    fi
  ) 9>"$prefix.lock"
}
if [ "$scenario" = prefix ]; then
  make_prefix
  echo "wine prefix for the window: ready"
  exit 0
fi
[ -f "$prefix/.ready" ] || fail "no wine prefix at $prefix (the scenario \"prefix\" makes it)"

source "$(dirname "$0")/../support/xvfb.sh"
source "$(dirname "$0")/../support/devdir.sh"
start_xvfb 1024x768x24

winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

start_module() {
  "$wine" "$module" "$@" >"$work/stdout" 2>"$work/stderr" &
  module_pid=$!
}

# The same with COM7 a pseudo-terminal whose peer plays adapter and ECU; the
# peer ends with the module's exit status.
start_module_on_pty() {
  "$peer" ecu "$prefix/dosdevices" com7 "$wine" "$module" "$@" >"$work/stdout" 2>"$work/stderr" &
  module_pid=$!
}

# Waits for the module to end (at most $1 tenths of a second); sets $status.
wait_module() {
  for _ in $(seq "$1"); do kill -0 "$module_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$module_pid" 2>/dev/null && return 1
  wait "$module_pid" && status=0 || status=$?
  module_pid=""
}

# Polls the probe until a window with that title shows; its report goes to $1.
probe_until_shown() {
  local title=$1 out=$2
  for _ in $(seq 150); do
    "$wine" "$probe" "$title" >"$out" 2>/dev/null && return 0
    sleep 0.2
  done
  return 1
}

form_wid() { xdotool search --onlyvisible --name '^OFF ACCEL PO SIG$' | head -n 1; }

# Waits for the form; its probe report goes to $1. Sets `wid` and the client
# area's origin in the window (origin_x, origin_y) for the clicks below.
await_form() {
  probe_until_shown "OFF ACCEL PO SIG" "$1" || return 1
  read -r _ _ _ _ origin_x origin_y _ <"$1"
  wid=$(form_wid)
}

# Clicks a point of the client area (form-table pixels at 96 DPI).
click_client() {
  xdotool mousemove --window "$wid" $((origin_x + $1)) $((origin_y + $2)) click 1
}

# A key that closes the window: the window may be gone before the key is
# released, which xdotool reports as an error; the module's end is checked after.
press_closing_key() {
  click_client 480 60  # an empty spot: the form is the active window
  sleep 0.2
  xdotool key --window "$wid" "$1" 2>/dev/null || true
}

# The close box in the caption wine draws, near the window's top right corner.
click_close_box() {
  xdotool mousemove --window "$wid" $((506 + 2 * origin_x - 12)) $((origin_y / 2 + 1)) click 1
}

expect_line() {  # <file> <exact line>
  grep -qxF -- "$2" "$1" || fail "$(basename "$1") lacks: $2 (got: $(tr '\n' '|' <"$1"))"
}

green_pixels() {  # in the headline area of the client
  import -window "$wid" "$work/shot.png"
  convert "$work/shot.png" -crop "490x40+$origin_x+$origin_y" +repage -format %c histogram:info:- |
    awk '/#008000/ { sum += $1 } END { print sum + 0 }'
}

# Waits up to 30 s for the green outcome text; keeps the last screenshot as
# the artefact <name>.   await_green <name>
await_green() {
  local found=0
  for _ in $(seq 60); do
    sleep 0.5
    if [ "$(green_pixels)" -gt 20 ]; then found=1; break; fi
  done
  cp "$work/shot.png" "$artifacts/$1"
  [ "$found" = 1 ]
}

check_files() {  # <label>
  local trace
  trace=$(ls "$logdir/"*.log 2>/dev/null | head -n 1)
  [ -n "$trace" ] || fail "$1: no trace file"
  iconv -f CP1251 -t UTF-8 "$trace" >"$artifacts/wine-$1-trace.txt"
  grep -q ': Запись адаптаций таймингов' "$artifacts/wine-$1-trace.txt" || fail "$1: trace lacks the write-back"
  grep -q ': Завершение работы модуля' "$artifacts/wine-$1-trace.txt" || fail "$1: trace lacks its end"
  [ "$(stat -c %s "$devdir/dev.set")" = 16 ] || fail "$1: dev.set is not 16 bytes"
}

# --- The scenarios ---------------------------------------------------------

# SIM: the form as Windows reports it; Start, the green outcome, OK.
scenario_sim() {
  make_devdir "$work/sim"
  write_dev_ini "$devdir" 0
  printf '\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' >"$devdir/dev.set"
  start_module SIM 01 "$(winpath "$devdir")"
  await_form "$artifacts/wine-form-ready.txt" ||
    fail "the window did not appear: $(cat "$work/stderr")"
  read -r _ width height _ _ _ _ style _ exstyle _ <"$artifacts/wine-form-ready.txt"
  [ "$width x $height" = "506 x 151" ] || fail "client area is $width x $height, not 506 x 151"
  (( (0x$style & 0x00C00000) == 0x00C00000 )) || fail "no caption (style $style)"
  (( 0x$style & 0x00080000 )) || fail "no system menu (style $style)"
  (( (0x$style & 0x00070000) == 0 )) || fail "sizing border or minimise/maximise box (style $style)"
  (( 0x$exstyle & 0x00000008 )) || fail "not on top (exstyle $exstyle)"
  (( (0x$exstyle & 0x00040000) == 0 )) || fail "asks for a task-bar button (exstyle $exstyle)"
  owner=$(awk '$1 == "owner" { print $2, $4 }' "$artifacts/wine-form-ready.txt")
  [ -n "$owner" ] && [ "${owner% *}" = 0 ] && (( 0x${owner#* } & 0x80 )) ||
    fail "the form is not owned by a hidden tool window (no task-bar button): $owner"
  f=$artifacts/wine-form-ready.txt
  expect_line "$f" "control 0 Static 1 8 128 47 16 Device:"
  grep -qE '^control 0 Static 1 64 128 [0-9]+ 1[5-6] Простой$' "$f" || fail "Label2: $(grep ' 64 128 ' "$f")"
  grep -qE '^control 0 Static 1 8 8 [0-9]+ 1[5-6] OFF ACCEL PO SIG\.$' "$f" || fail "Label5"
  expect_line "$f" "control 0 Static 0 205 56 103 38 0"
  expect_line "$f" "control 101 Button 1 344 120 75 25 Начать"
  expect_line "$f" "control 102 Button 1 424 120 75 25 Выход"
  [ -n "$wid" ] || fail "no X window titled OFF ACCEL PO SIG"
  sleep 0.3
  import -window "$wid" "$artifacts/wine-window-ready.png"

  click_client 381 132  # Start
  await_green wine-window-outcome.png ||
    fail "no green outcome text on the screen (see $artifacts/wine-window-outcome.png)"
  "$wine" "$probe" "OFF ACCEL PO SIG" >"$artifacts/wine-form-outcome.txt"
  f=$artifacts/wine-form-outcome.txt
  grep -qE '^control 0 Static 1 8 8 [0-9]+ 1[5-6] Обучение 3102 проведено успешно\.$' "$f" ||
    fail "outcome text: $(grep ' 8 8 ' "$f")"
  expect_line "$f" "control 101 Button 0 344 120 75 25 Начать"
  expect_line "$f" "control 102 Button 1 424 120 75 25 OK"
  grep -qE '^control 0 Static 0 205 56 103 38 [0-9]+$' "$f" || fail "the counter is still shown"

  click_client 461 132  # OK
  wait_module 150 || fail "the module did not end after OK"
  [ "$status" = 0 ] || fail "exit status $status: $(tail -n 30 "$work/stderr")"
  check_files sim
  grep -q ': Fast Init OK' "$artifacts/wine-sim-trace.txt" || fail "trace lacks the wake-up"
}

# The pseudo-terminal peer as COM7.
scenario_pty() {
  make_devdir "$work/pty"
  write_dev_ini "$devdir" 0
  start_module_on_pty COM7 01 "$(winpath "$devdir")"
  await_form "$work/probe.txt" || fail "pty: the window did not appear: $(cat "$work/stderr")"
  click_client 381 132  # Start
  await_green wine-window-pty-outcome.png ||
    fail "pty: no green outcome text (see $artifacts/wine-window-pty-outcome.png)"
  press_closing_key alt+F4
  wait_module 150 || fail "pty: the module did not end after Alt+F4"
  [ "$status" = 0 ] || fail "pty: exit status $status: $(tail -n 30 "$work/stderr")"
  check_files pty
  grep -q ': Open COM7 ' "$artifacts/wine-pty-trace.txt" || fail "pty: trace lacks the port"
  grep -q ': Fast Init OK' "$artifacts/wine-pty-trace.txt" || fail "pty: trace lacks the wake-up"
}

# A run against an adapter without an ECU, 0.5 s between its attempts: the
# window shown and Start clicked.   start_run_without_ecu <scenario>
start_run_without_ecu() {
  make_devdir "$work/$1"
  write_dev_ini "$devdir" 5
  start_module SIM:noecu 01 "$(winpath "$devdir")"
  await_form "$work/probe.txt" || fail "$1: the window did not appear"
  click_client 381 132  # Start
}

# Exit during a run.
scenario_exit() {
  start_run_without_ecu exit
  sleep 1.5
  "$wine" "$probe" "OFF ACCEL PO SIG" >"$artifacts/wine-form-running.txt"
  grep -qE '^control 0 Static 1 205 56 103 38 [0-9]+$' "$artifacts/wine-form-running.txt" ||
    fail "exit: no counter: the run is not under way"
  expect_line "$artifacts/wine-form-running.txt" "control 102 Button 1 424 120 75 25 Выход"
  import -window "$wid" "$artifacts/wine-window-running.png"
  started=$(date +%s%N)
  click_client 461 132  # Exit
  wait_module 300 || fail "exit: the module did not end after Exit"
  elapsed_ms=$((($(date +%s%N) - started) / 1000000))
  [ "$status" = 0 ] || fail "exit: exit status $status"
  check_files exit
  echo "exit during a run: closed in $elapsed_ms ms"
}

# A log-off during a run.
scenario_logoff() {
  start_run_without_ecu logoff
  sleep 1
  "$wine" "$probe" --end-session "OFF ACCEL PO SIG" >"$work/endsession.txt" ||
    fail "logoff: WM_ENDSESSION not handled: $(cat "$work/endsession.txt")"
  grep -qx 'queryendsession 1' "$work/endsession.txt" || fail "logoff: the log-off was refused"
  # Windows may end the process now: everything must be on disk already.
  check_files logoff
  click_close_box
  wait_module 100 || fail "logoff: the module did not end at the close box after the log-off"
  [ "$status" = 0 ] || fail "logoff: exit status $status"
}

# Automation mode ended by a log-off: its hidden window answers the session's
# end with the same handshake; the files are on disk when WM_ENDSESSION returns.
scenario_headless_logoff() {
  make_devdir "$work/headless-logoff"
  write_dev_ini "$devdir" 5
  start_module --headless SIM:noecu 01 "$(winpath "$devdir")"
  sleep 1
  local found=0 started elapsed_ms
  for _ in $(seq 50); do
    started=$(date +%s%N)
    "$wine" "$probe" --end-session "offaccel --headless" >"$work/endsession.txt" && found=1 && break
    sleep 0.2
  done
  elapsed_ms=$((($(date +%s%N) - started) / 1000000))
  [ "$found" = 1 ] || fail "headless-logoff: no hidden window answered: $(cat "$work/endsession.txt")"
  grep -qx 'queryendsession 1' "$work/endsession.txt" || fail "headless-logoff: the log-off was refused"
  check_files headless-logoff
  wait_module 100 || fail "headless-logoff: the module did not end after the log-off"
  echo "automation mode ended by a log-off: files written within $elapsed_ms ms, exit status $status"
}

# No "dev.ini": the message box.
scenario_missing_ini() {
  make_devdir "$work/missing-ini"
  start_module SIM 01 "$(winpath "$devdir")"
  probe_until_shown "Модуль Korvex III" "$artifacts/wine-box-missing-ini.txt" ||
    fail "no message box titled Модуль Korvex III"
  expected="Файл не найден: $(winpath "$devdir")dev.ini"
  grep -qF -- "Static 1" "$artifacts/wine-box-missing-ini.txt" &&
    grep -qF -- " $expected" "$artifacts/wine-box-missing-ini.txt" ||
    fail "box text: $(cat "$artifacts/wine-box-missing-ini.txt")"
  box=$(xdotool search --onlyvisible --name 'Korvex III' | head -n 1)
  [ -n "$box" ] || fail "no X window for the box"
  sleep 0.3
  import -window "$box" "$artifacts/wine-box-missing-ini.png"
  # OK, clicked where Windows says the box's button is.
  read -r _ _ _ _ box_x box_y _ <"$artifacts/wine-box-missing-ini.txt"
  read -r _ _ _ _ ok_x ok_y ok_w ok_h _ < <(grep -E '^control 1 Button 1 ' "$artifacts/wine-box-missing-ini.txt")
  xdotool mousemove --window "$box" $((box_x + ok_x + ok_w / 2)) $((box_y + ok_y + ok_h / 2)) click 1
  wait_module 100 || fail "the module did not end after the box"
  [ "$status" = 0 ] || fail "missing-ini: exit status $status"
  [ ! -e "$devdir/dev.set" ] || fail "missing-ini: dev.set written without a handshake"
  [ -z "$(ls "$logdir")" ] || fail "missing-ini: a trace was written"
  if xdotool search --onlyvisible --name '^OFF ACCEL PO SIG$' >/dev/null; then
    fail "missing-ini: a form was shown"
  fi
}

# 150 %: the form scales.
scenario_dpi150() {
  make_devdir "$work/dpi150"
  write_dev_ini "$devdir" 0
  start_module SIM 00 "$(winpath "$devdir")"
  await_form "$artifacts/wine-form-150.txt" || fail "dpi150: no window"
  f=$artifacts/wine-form-150.txt
  read -r _ width height _ <"$f"
  [ "$width x $height" = "759 x 227" ] || fail "at 144 DPI the client area is $width x $height"
  expect_line "$f" "control 101 Button 1 516 180 113 38 Начать"
  expect_line "$f" "control 102 Button 1 636 180 113 38 Выход"
  expect_line "$f" "control 0 Static 0 308 84 155 57 0"
  sleep 0.3
  import -window "$wid" "$artifacts/wine-window-150.png"
  # The keyboard: Start has the focus; Tab moves it to Exit, Space presses it.
  xdotool key --window "$wid" Tab
  sleep 0.2
  press_closing_key space
  wait_module 150 || fail "dpi150: Tab and Space did not press Exit"
}

case "$scenario" in
  sim | pty | exit | logoff | headless-logoff | missing-ini)
    set_dpi 96  # whatever a scenario before left
    "scenario_${scenario//-/_}"
    ;;
  dpi150)
    set_dpi 144
    scenario_dpi150
    set_dpi 96
    ;;
  *) fail "no scenario \"$scenario\"" ;;
esac
echo "window under wine, $scenario: ok (screenshots in $artifacts)"
