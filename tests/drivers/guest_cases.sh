#!/usr/bin/env bash
# The batch of cases, run inside the guest (chrooted into the host's root,
# read-only) as root against the kernel's real drivers: ftdi_sio on qemu's
# FTDI chip (USB port 1), 8250 on /dev/ttyS1 (qemu's 16550), and ch341 and
# cp210x on the chips drivers_peer serves through usb-redir (USB ports 2: a
# CH340 with a break register, 3: one without, 4: a CP2102).
# Before each case it tells the host-side peer (drivers_peer) what stands at
# the far side and waits for its acknowledgement. One line per case goes to
# <results>/cases.tsv: PASS|FAIL, the case's name, what was seen.
#   guest_cases.sh <build folder> <results folder> [regular expression]
# The expression picks groups of cases by name (uart_check, ftdi_learn …).
set -uo pipefail
build=$1
results=$2
only=${3:-}
module="$build/offaccel"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=/tmp/cases
mkdir -p "$work"
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/run
sequence=0

case_started=$SECONDS
record() {
  local outcome=$1 name=$2 detail=${3:-}
  detail="$(printf '%s' "$detail" | tr '\t\n' '  ' | cut -c1-300) [$((SECONDS - case_started)) s]"
  printf '%s\t%s\t%s\n' "$outcome" "$name" "$detail" >>"$results/cases.tsv"
  case_started=$SECONDS
}
# expect <name> <detail> <condition...>: PASS when the condition holds.
expect() {
  local name=$1 detail=$2
  shift 2
  if "$@"; then record PASS "$name" "$detail"; else record FAIL "$name" "$detail"; fi
}

# far_side <chip> <mode>: what stands behind the port for the next case.
far_side() {
  sequence=$((sequence + 1))
  echo "$sequence $2" >"$results/$1.mode"
  for _ in $(seq 100); do
    [ "$(cat "$results/$1.ack" 2>/dev/null)" = "$sequence $2" ] && return 0
    sleep 0.05
  done
  echo "far side $1 did not take mode $2" >&2
  return 1
}

# A device directory as the host keeps it, five levels below its LOG folder;
# "dev.ini" of the shipped example with the given protocol flags (line 7) and
# no pause between attempts; "dev.set" with the four given corrections.
#   make_device <name> <protocol flags> [TiniLAdj TiniHAdj RtoAdj P4Adj]
make_device() {
  local root="$work/$1"
  rm -rf "$root"
  device="$root/cars/make/efi/type/offaccel/"
  mkdir -p "$device" "$root/LOG"
  awk -v flags="$2" 'NR == 3 { printf "0\r\n"; next } NR == 7 { printf "%s\r\n", flags; next } { print }' \
    "$source_dir/tests/core/data/dev.ini" >"$device/dev.ini"
  if [ $# -ge 6 ]; then
    python3 -c 'import struct,sys; sys.stdout.buffer.write(struct.pack("<4i", *map(int, sys.argv[1:])))' \
      "$3" "$4" "$5" "$6" >"$device/dev.set"
  fi
}
dev_set() { od -An -t d4 -v "$device/dev.set" 2>/dev/null | tr -s ' ' | sed 's/^ //'; }
# The trace of the run whose device directory was made under that name.
trace_of() { cat "$work/$1"/LOG/*.log 2>/dev/null | iconv -f CP1251 -t UTF-8; }

# What "dev.set" may hold after a run that started from the given four
# corrections: all four words, nothing behind them (16 bytes), RtoAdj and
# P4Adj as they were (never learned), TiniLAdj and TiniHAdj as they were or
# as one of the run's own pulses taught them. A pulse teaches only in an
# attempt that brought back the echo alone ("ECU не отвечает"): the
# correction becomes the time measured (the trace's "Fast Impulse [TiniL=…;
# TiniH=…]", the last one of the attempt) minus the time asked (nominal, from
# dev.ini, minus the correction then). "byte" where the low phase is a byte's
# or a faked break's, which never teaches TiniLAdj.
#   corrections_hold <run name> <TiniLAdj TiniHAdj RtoAdj P4Adj before> [byte]
corrections_hold() {
  local name=$1
  shift
  trace_of "$name" | python3 -c '
import re, struct, sys

dev_set, dev_ini, *rest = sys.argv[1:]
before, low_fixed = list(map(int, rest[:4])), rest[4:] == ["byte"]
data = open(dev_set, "rb").read()
if len(data) != 16:
    sys.exit(1)
after = struct.unpack("<4i", data)
lines = open(dev_ini, "rb").read().decode("ascii", "replace").splitlines()
nominal_low, nominal_high = int(lines[4]), int(lines[5])

def asked(nominal, correction):
    return min(max(nominal - correction, 0), 1000)

reachable = {(before[0], before[1])}
for attempt in re.split(r"^\d+: Open ", sys.stdin.read(), flags=re.M):
    pulses = re.findall(r"Fast Impulse \[TiniL=(\d+)ms; TiniH=(\d+)ms\]\r?$", attempt, re.M)
    if not pulses or "ECU не отвечает" not in attempt:
        continue
    low, high = map(int, pulses[-1])
    reachable = {(nl, nh) for l, h in reachable
                 for nl in (l, low - asked(nominal_low, l))
                 for nh in (h, high - asked(nominal_high, h))}
ok = (list(after[2:]) == before[2:] and tuple(after[:2]) in reachable
      and (not low_fixed or after[0] == before[0]))
sys.exit(0 if ok else 1)
' "$device/dev.set" "$device/dev.ini" "$@"
}

# Every start of the module is bounded: a hung module fails its case, not
# the whole step. Generous: a run under emulation takes seconds to start.
module_limit=60

# run_module <name> <port> [options]: a learning run in automation mode with
# the trace on; sets `status` and leaves its output in $work/<name>.out.
run_module() {
  local name=$1 port=$2
  timeout -s KILL 90 "$module" --headless "$port" 01 "$device" >"$work/$name.out" 2>&1
  status=$?
}
check_adapter() {
  local name=$1 port=$2
  timeout -s KILL 60 "$module" --check-adapter "$port" >"$work/$name.out" 2>&1
  status=$?
}
out_has() { grep -qF -- "$2" "$work/$1.out"; }
# The far side's own log of the current case: pulses as it measured them.
far_line() { echo "$results/$1-$sequence.line"; }
far_says() { grep -qF -- "$2" "$(far_line "$1")"; }
pulses() { grep -E '^(low|high|ecu|first)' "$(far_line "$1")" | tail -${2:-4} | tr '\n' ';'; }
first_line() { grep -E -m1 -- "$2" "$work/$1.out" | cut -c1-160; }

# Exclusivity: while the module holds the port, an ordinary user's open of
# it is refused with EBUSY (root's would pass the kernel's exclusive mode).
# Any other failure (no setpriv, a time-out, no permission) proves nothing.
#   second_open <driver> <port>
second_open() {
  local name="$1: a second open while the module runs is refused (EBUSY)" err="$work/$1-second-open.err"
  if timeout 5 setpriv --reuid=nobody --regid=nogroup --clear-groups bash -c "exec 3<>$2" 2>"$err"; then
    record FAIL "$name" "it opened"
  else
    local opened=$?
    expect "$name" "status $opened; $(tail -1 "$err")" grep -qF "Device or resource busy" "$err"
  fi
}

# wait_for_output <name> <text>: until the run's output shows the text (at
# most 20 s: a module under emulation starts in seconds, not at once).
wait_for_output() {
  for _ in $(seq 200); do
    grep -qF -- "$2" "$work/$1.out" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# The tty a USB serial chip got on the given port of the guest's xHCI.
usb_tty() { ls "/sys/bus/usb/devices/1-$1:1.0/" 2>/dev/null | grep -m1 '^ttyUSB'; }
ftdi=$(usb_tty 1)
latency_path=/sys/bus/usb-serial/devices/$ftdi/latency_timer
# The FTDI's latency timer while a run holds the port: read as soon as the
# run's trace shows the port open.
#   latency_during_run <port> <name> [command that runs the module as a user]
latency_during_run() {
  local port=$1 name=$2 seen=""
  shift 2
  timeout -s KILL "$module_limit" "$@" "$module" --headless "$port" 01 "$device" >"$work/$name.out" 2>&1 &
  local pid=$!
  wait_for_output "$name" "Адаптер:"
  seen=$(cat "$latency_path")
  wait "$pid"
  echo $? >"$work/$name.status"
  echo "$seen"
}

# What an exit status of automation mode says, for a case's detail.
status_meaning() {
  case $1 in
    0) echo "learned" ;; 2) echo "not confirmed" ;; 3) echo "no ECU" ;; 4) echo "no adapter" ;;
    5) echo "the port failed or a finding" ;; 6) echo "start-up error" ;; 7) echo "another module runs" ;;
    8) echo "dev.set not written" ;; 11) echo "stopped before an outcome" ;; 137) echo "killed at the ${module_limit} s bound" ;;
    *) [ "$1" -gt 128 ] && echo "ended by signal $(($1 - 128))" || echo "unknown" ;;
  esac
}

# A run with only an echo behind the port (it keeps trying): while it runs,
# a second open is refused; SIGTERM mid-run ends it by itself with the
# outcome of the attempts it ended (no ECU, no adapter, ...) or "stopped
# before an outcome", never with a failure (5), a start-up error (6), the
# lock (7) or dev.set unwritten (8); it leaves the port's settings as found
# and rewrites "dev.set" whole.
#   stop_mid_run <driver> <chip> <port> [a further condition on the port]
stop_mid_run() {
  local driver=$1 chip=$2 port=$3 more=${4:-true} settings pid
  chmod 0666 "$port"
  far_side "$chip" echo
  make_device "$chip-stop" 09 1 2 7 3
  printf 'tail' >>"$device/dev.set"  # 20 bytes: a rewrite leaves 16
  settings=$(stty -g -F "$port")
  # timeout passes the SIGTERM on to the module and gives back its status.
  timeout -s KILL "$module_limit" "$module" --headless "$port" 01 "$device" >"$work/$chip-stop.out" 2>&1 &
  pid=$!
  # Mid-run: the module has named the adapter and is waking the ECU.
  wait_for_output "$chip-stop" "Инициализация"
  second_open "$driver" "$port"
  kill -TERM "$pid"
  wait "$pid"
  status=$?
  expect "$driver: SIGTERM mid-run ends the run, leaves the port as found and writes dev.set" \
    "status $status ($(status_meaning "$status")); dev.set $(dev_set) (was 1 2 7 3); $(tail -1 "$work/$chip-stop.out")" \
    eval "[[ ' 0 2 3 4 11 ' == *' $status '* ]] && [ '$(stty -g -F "$port")' = '$settings' ] && corrections_hold $chip-stop 1 2 7 3 && $more"
}

# The rates the driver read back, as the check of run <name> printed them:
# each line's verdict and value read back must match (extended regular
# expressions, from the verdict on: "OK: читается 10400,"). A rate the driver
# cannot make exactly is still the ECU's when it is read back within reach.
#   rates_read_back <driver> <name> <10400 verdict> <360 verdict>
rates_read_back() {
  local driver=$1 name=$2
  expect "$driver: rates read back" "$(first_line "$name" "^10400 bit/s:"); $(first_line "$name" "^360 bit/s:")" \
    eval "grep -qE '^10400 bit/s: $3' '$work/$name.out' && grep -qE '^360 bit/s: $4' '$work/$name.out'"
}

# --check-adapter with an adapter that echoes, no ECU behind it: the
# adapter's identity from the driver's sysfs, the rates the driver reads back
# and the exit status.
#   echo_check <driver> <chip> <tty> <identity> <10400 verdict> <360 verdict> <status>
echo_check() {
  local driver=$1 chip=$2 tty=$3 name="$2-check"
  far_side "$chip" echo
  check_adapter "$name" "$tty"
  expect "$driver: identity from the driver's sysfs" "$(first_line "$name" "Адаптер:")" out_has "$name" "$4"
  rates_read_back "$driver" "$name" "$5" "$6"
  expect "$driver: --check-adapter on an echoing far side exits $7" "status $status" test "$status" -eq "$7"
}

# A learning run to "learned", the far side's ECU accepting the wake-up by
# the times it measured; then "dev.set" as that wake-up leaves it. A fast
# one by break starts from no pulse correction and keeps it or learns it
# from its own pulses; 5-baud learns none, so its run starts from
# corrections it must keep as they are. RtoAdj and P4Adj are never learned.
#   learns <driver> <chip> <port> fast|5-baud
learns() {
  local driver=$1 chip=$2 port=$3 wake=$4 flags=09 accepted="fast pulse accepted" before="0 0 7 3"
  [ "$wake" = 5-baud ] && flags=05 accepted="5-baud address accepted" before="4 -3 7 3"
  far_side "$chip" ecu
  # shellcheck disable=SC2086 # the four corrections, one word each
  make_device "$chip-$wake" "$flags" $before
  run_module "$chip-$wake" "$port"
  expect "$driver: $wake initialisation learns" \
    "status $status; $(tail -1 "$work/$chip-$wake.out"); far side: $(pulses "$chip" 3)" \
    eval "[ $status -eq 0 ] && far_says $chip '$accepted'"
  # shellcheck disable=SC2086
  expect "$driver: dev.set after $wake learning" "$(dev_set) (was $before)" corrections_hold "$chip-$wake" $before
}

case_ftdi_check() {
  echo_check ftdi_sio ftdi "$ftdi" "Адаптер: ftdi_sio 0403:6001" "OK: читается 10400," "OK: читается 360," 0

  far_side ftdi silent
  check_adapter ftdi-silent "$ftdi"
  expect "ftdi_sio: --check-adapter on a silent far side exits 10" "status $status" test "$status" -eq 10

  far_side ftdi command
  check_adapter ftdi-command "$ftdi"
  expect "ftdi_sio: --check-adapter on a command adapter exits 9" "status $status; $(first_line ftdi-command ELM327)" \
    test "$status" -eq 9

}

case_ftdi_learn() {
  local port=/dev/$ftdi during after
  # The real latency timer: 16 as a real chip starts (qemu's reads 0), 1
  # while a run holds the port, 16 again after.
  echo 16 >"$latency_path"
  far_side ftdi ecu
  make_device ftdi-fast 09 0 0 0 0
  during=$(latency_during_run "$port" ftdi-fast)
  after=$(cat "$latency_path")
  status=$(cat "$work/ftdi-fast.status")
  expect "ftdi_sio: latency_timer 16 -> $during -> $after around a run as root" "" \
    test "$during/$after" = "1/16"
  expect "ftdi_sio: fast initialisation learns" "status $status; $(tail -1 "$work/ftdi-fast.out"); far side: $(pulses ftdi)" \
    eval "[ $status -eq 0 ] && grep -q 'fast pulse accepted' '$(far_line ftdi)'"
  expect "ftdi_sio: dev.set after fast learning" "$(dev_set)" \
    eval "dev=(\$(od -An -t d4 -v '$device/dev.set')); [ \${#dev[@]} -eq 4 ] && [ \${dev[0]#-} -le 5 ] && [ \${dev[1]#-} -le 5 ] && [ \${dev[2]} -eq 0 ] && [ \${dev[3]} -eq 0 ]"

  learns ftdi_sio ftdi "$port" 5-baud

}

case_ftdi_user() {
  local port=/dev/$ftdi during after
  # An ordinary user: only the driver's low-latency request lowers the timer.
  echo 16 >"$latency_path"
  chmod 0666 "$port"
  far_side ftdi ecu
  make_device ftdi-user 09
  chown -R nobody "$work/ftdi-user"
  during=$(latency_during_run "$port" ftdi-user setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env HOME=/tmp XDG_RUNTIME_DIR=/tmp)
  after=$(cat "$latency_path")
  status=$(cat "$work/ftdi-user.status")
  expect "ftdi_sio: as an ordinary user latency_timer 16 -> $during -> $after" \
    "status $status; $(grep -m1 'Адаптер' "$work/ftdi-user.out"); $(grep -m1 'latency' "$work/ftdi-user.out" | cut -c1-120)" \
    eval "[ '$during/$after' = 1/16 ] && [ $status -eq 0 ]"

}

case_ftdi_stop() {
  stop_mid_run ftdi_sio ftdi "/dev/$ftdi" "[ \"\$(cat '$latency_path')\" = 16 ]"
}

case_ftdi_unplug() {
  local port=/dev/$ftdi
  # The cable pulled out during the exchange: the far side asks qemu's
  # monitor to remove the device once the ECU is in session. Last: the port
  # is gone afterwards.
  far_side ftdi unplug
  make_device ftdi-unplug 09 3 4 7 3
  run_module ftdi-unplug "$port"
  # The read under way fails with EIO; where attempts follow, they find no
  # port (ENOENT), and the reason printed is the last one.
  expect "ftdi_sio: cable pulled out mid-exchange ends with status 5 and its reason" \
    "status $status; $(first_line ftdi-unplug "^offaccel: port"); dev.set $(dev_set) (was 3 4 7 3)" \
    eval "[ $status -eq 5 ] && trace_of ftdi-unplug | grep -q ': Input/output error' && out_has ftdi-unplug 'offaccel: port /dev/$ftdi: ' && grep -q 'cable pulled out' '$(far_line ftdi)' && corrections_hold ftdi-unplug 3 4 7 3"
}

case_uart_check() {
  # The 16550 makes 115200/11 = 10473 bit/s for 10400; the driver reads back
  # the asked rate or the one it makes, and neither is a foreign rate.
  echo_check 8250 uart ttyS1 "встроенный последовательный порт" "OK: читается (10400|10473)," "OK: читается 360," 0

  far_side uart silent
  check_adapter uart-silent ttyS1
  expect "8250: --check-adapter on a silent far side exits 10" "status $status" test "$status" -eq 10

}

case_uart_learn() {
  local port=/dev/ttyS1
  learns 8250 uart "$port" fast
  learns 8250 uart "$port" 5-baud

}

case_uart_stop() {
  stop_mid_run 8250 uart /dev/ttyS1
}

case_cp2102() {
  local tty
  tty=$(usb_tty 4)
  echo_check cp210x cp2102 "$tty" "Адаптер: cp210x 10c4:ea60 Silicon Labs CP2102 USB to UART Bridge Controller" \
    "ОШИБКА: читается 14400," "ОШИБКА: читается 600," 9

  far_side cp2102 ecu
  make_device cp2102-run 09 0 0 0 0
  run_module cp2102-run "/dev/$tty"
  expect "cp210x: a run ends after one attempt on the rate it found" \
    "status $status; $(tail -1 "$work/cp2102-run.out"); attempts $(grep -c '^Открытие' "$work/cp2102-run.out")" \
    eval "[ $status -eq 5 ] && out_has cp2102-run 'Адаптер даёт 14400 бит/с' && [ \$(grep -c '^Открытие' '$work/cp2102-run.out') -eq 1 ]"
}

case_ch340() {
  local tty
  tty=$(usb_tty 2)
  far_side ch340 echo
  check_adapter ch340-check "$tty"
  expect "ch341 with a break register: identity from the driver's sysfs" "$(first_line ch340-check "Адаптер:")" \
    out_has ch340-check "Адаптер: ch341 1a86:7523"
  expect "ch341 with a break register: --check-adapter exits 0, fast by break" \
    "status $status; $(first_line ch340-check "^Break:"); $(first_line ch340-check "^Инициализация Fast:")" \
    eval "[ $status -eq 0 ] && out_has ch340-check 'Инициализация Fast: да' && out_has ch340-check 'Инициализация 5 baud: да'"
  # ch341 reads back the asked rate whatever divisor it programmed.
  rates_read_back "ch341 with a break register" ch340-check "OK: читается 10400," "OK: читается 360,"

  learns "ch341 with a break register" ch340 "/dev/$tty" fast
  learns "ch341 with a break register" ch340 "/dev/$tty" 5-baud
}

case_ch340_nobreak() {
  local tty
  tty=$(usb_tty 3)
  far_side ch340-nobreak echo
  check_adapter ch340nb-check "$tty"
  expect "ch341 without a break register: --check-adapter exits 0, fast by the byte pulse, 5-baud no" \
    "status $status; $(first_line ch340nb-check "^Break:"); $(first_line ch340nb-check "^Инициализация Fast:"); $(first_line ch340nb-check "^Инициализация 5 baud:")" \
    eval "[ $status -eq 0 ] && out_has ch340nb-check 'Инициализация Fast: да, байтом на 360 bit/s' && out_has ch340nb-check 'Инициализация 5 baud: нет'"
  rates_read_back "ch341 without a break register" ch340nb-check "OK: читается 10400," "OK: читается 360,"

  far_side ch340-nobreak ecu
  make_device ch340nb-fast 09 0 0 7 3
  run_module ch340nb-fast "/dev/$tty"
  # The faked break's stretched low (about 240 ms) and the byte's nine bits
  # teach no TiniLAdj: it stays 0; TiniHAdj as the pulses taught it.
  expect "ch341 without a break register: learns by the byte pulse, no stretched correction stored" \
    "status $status; $(tail -1 "$work/ch340nb-fast.out"); dev.set $(dev_set) (was 0 0 7 3); far side: $(pulses ch340-nobreak)" \
    eval "[ $status -eq 0 ] && corrections_hold ch340nb-fast 0 0 7 3 byte && far_says ch340-nobreak 'fast pulse accepted'"

  far_side ch340-nobreak ecu
  make_device ch340nb-5baud 05 0 0 0 0
  run_module ch340nb-5baud "/dev/$tty"
  # It is found by the clear call the driver holds for the rest of its NUL
  # (about 39 ms after a 200 ms bit); a guest that ran late through the bit
  # leaves less of it, and the finding may come one attempt later.
  expect "ch341 without a break register: a 5-baud run ends with its finding" \
    "status $status; $(tail -1 "$work/ch340nb-5baud.out"); attempts $(grep -c '^Открытие' "$work/ch340nb-5baud.out")" \
    eval "[ $status -eq 5 ] && grep -q 'инициализацию 5 baud' '$work/ch340nb-5baud.out' && [ \$(grep -c '^Открытие' '$work/ch340nb-5baud.out') -le 2 ]"
}

: >"$results/cases.tsv"
# In this order: the cable pulled out last, as the FTDI port is gone after it.
for group in uart_check uart_learn uart_stop cp2102 ch340 ch340_nobreak \
  ftdi_check ftdi_learn ftdi_user ftdi_stop ftdi_unplug; do
  [[ "$group" =~ ${only:-.} ]] || continue
  "case_$group"
  # What each run printed, for the host to look at after the batch.
  mkdir -p "$results/outputs" && cp "$work"/*.out "$results/outputs/" 2>/dev/null
  for log in "$work"/*/LOG/*.log; do
    [ -f "$log" ] && cp "$log" "$results/outputs/$(basename "$(dirname "$(dirname "$log")")").trace"
  done
done
: >"$results/cases.done"
