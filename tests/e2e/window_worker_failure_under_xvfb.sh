#!/usr/bin/env bash
# The window mode, as the host starts it, with the trace on and no LOG
# folder for it: closed by SIGTERM (as Exit closes it), the module writes
# "dev.set", cannot save the trace and says why on standard error once the
# window is gone. Twice: standard error a file, whose line is checked, and a
# pipe filled to the brim that nobody reads, which must not hold the close.
#   window_worker_failure_under_xvfb.sh <module binary>
set -euo pipefail
module=$1

source "$(dirname "$0")/../support/xvfb.sh"
begin_window_test window-worker-failure

source "$(dirname "$0")/../support/devdir.sh"
start_xvfb 800x600x24
export XDG_RUNTIME_DIR="$work"
chmod 0700 "$work"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

# A pipe nobody reads, held open on descriptor 3 and filled without waiting.
mkfifo "$work/unread"
exec 3<>"$work/unread"
# The no-wait mode is the pipe's own, shared by every holder: it is put back.
python3 - <<'PY'
import fcntl, os
flags = fcntl.fcntl(3, fcntl.F_GETFL)
fcntl.fcntl(3, fcntl.F_SETFL, flags | os.O_NONBLOCK)
for size in (4096, 1):
    try:
        while True:
            os.write(3, b"x" * size)
    except BlockingIOError:
        pass
fcntl.fcntl(3, fcntl.F_SETFL, flags)
PY

# Runs the window with standard error on descriptor 4, stops it with
# SIGTERM, and checks what it left; the lines it said are in $1/stderr
# where that is where descriptor 4 went.
run_window() {
  local root=$1
  "${isolate[@]}" "$module" SIM 01 "$devdir" >"$root/stdout" 2>&4 &
  module_pid=$!
  timeout 20 xdotool search --sync --onlyvisible --name '^OFF ACCEL PO SIG$' >/dev/null ||
    fail "$root: the window did not appear"
  kill -TERM "$module_pid"
  # The close writes "dev.set" at once; a standard error nobody reads may
  # hold the module at most its ten seconds in all.
  for _ in $(seq 150); do kill -0 "$module_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$module_pid" 2>/dev/null && fail "$root: the module did not end within 15 s"
  wait "$module_pid" && status=0 || status=$?
  module_pid=""
  [ "$status" = 0 ] || fail "$root: exit status $status"
  [ "$(stat -c %s "$devdir/dev.set")" = 16 ] || fail "$root: dev.set is not 16 bytes"
}

for sink in file pipe; do
  root="$work/$sink"
  make_devdir "$root/host"
  write_dev_ini "$devdir" 0
  rmdir "$logdir"
  if [ "$sink" = file ]; then
    exec 4>"$root/stderr"
    run_window "$root"
    exec 4>&-
    grep -q '^offaccel: trace not saved: Cannot create ".*/LOG/[0-9_]*\.log": No such file or directory$' \
      "$root/stderr" || fail "file: no reason on standard error: $(cat "$root/stderr")"
  else
    exec 4>&3
    run_window "$root"
    exec 4>&-
  fi
  echo "window with no LOG folder, standard error a $sink: ok"
done
