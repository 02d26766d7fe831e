#!/usr/bin/env bash
# The real-drivers tier: the built module runs in a qemu guest on Debian's own
# kernel, against the kernel's real serial drivers: ftdi_sio on qemu's FTDI
# chip, 8250 on its 16550, and ch341 and cp210x on a CH340 (with and without
# a break register) and a CP2102 that drivers_peer serves as USB devices over
# qemu's usb-redir (the usbredir protocol). The far side (adapter and ECU) is
# played on the host by drivers_peer, which follows the guest driver's line
# changes through qemu's trace events (FTDI, 16550) or as the USB requests
# arrive (CH340, CP2102). One guest start serves the whole batch of cases
# (guest_cases.sh); their results come back through a shared folder.
#   run.sh <source folder> <build folder>
# Prints each case and a closing "N passed, N failed" line. Exit status: 0 all
# passed, 1 something failed, 77 skipped (no emulator, no kernel to be had, or
# too slow here: the reason is printed, nothing counts as passed). A USB
# request the device peers did not know (they stall it) is printed at the end
# as a "drivers: note:" line; it fails nothing.
# Everything it makes stays below <build folder>/drivers; it leaves no process
# running. OFFACCEL_DRIVERS_LIMIT (seconds, default 450) bounds the whole step;
# OFFACCEL_DRIVERS_CASES (a regular expression, e.g. "ftdi_learn|uart_check")
# runs only those groups of cases.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
here="$source_dir/tests/drivers"
limit=${OFFACCEL_DRIVERS_LIMIT:-450}
# The guest's ports must be up this long after qemu's start, or this machine
# is too slow for the tier (measured: 6-10 s idle, 20 s under load).
ready_limit=${OFFACCEL_DRIVERS_READY_LIMIT:-150}
started=$SECONDS
work="$build_dir/drivers"
cache="$work/cache"
results="$work/results"
mkdir -p "$cache"
# One step at a time per build: a second would share the cache and results.
exec 9>"$work/lock"
flock -n 9 || { echo "drivers: another drivers step runs in $build_dir"; echo "0 passed, 1 failed"; exit 1; }

skip() {
  echo "drivers: skipped: $*"
  exit 77
}
now() { date +%s.%N; }

command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed (script/bootstrap installs qemu-system-x86)"
busybox=$(command -v busybox || true)
[ -n "$busybox" ] && ! readelf -l "$busybox" 2>/dev/null | grep -q INTERP ||
  skip "no static busybox for the guest (script/bootstrap installs busybox-static)"
peer="$build_dir/tests/drivers/drivers_peer"
module="$build_dir/offaccel"
[ -x "$peer" ] && [ -x "$module" ] || skip "the default build has no offaccel or drivers_peer in $build_dir"

# The kernel: the package Debian's linux-image-amd64 depends on now, fetched
# once into the cache and unpacked into a folder of its own. The download is
# bounded: a mirror that does not answer makes a skip, not a hung step.
download_limit=300
kernel_package=$(apt-cache depends linux-image-amd64 2>/dev/null |
  sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -1)
[ -n "$kernel_package" ] || skip "the package lists name no kernel for linux-image-amd64"
kernel_root="$cache/$kernel_package"
if [ ! -f "$kernel_root/.unpacked" ]; then
  echo "drivers: fetching $kernel_package"
  rm -rf "$kernel_root" "$cache"/*.deb.part
  downloaded=0
  (cd "$cache" && timeout "$download_limit" apt-get download -q "$kernel_package" >"$cache/download.log" 2>&1) ||
    downloaded=$?
  if [ "$downloaded" -ne 0 ]; then
    tail -3 "$cache/download.log"
    rm -f "$cache"/*.deb "$cache"/*.deb.part
    [ "$downloaded" -eq 124 ] && skip "the download of $kernel_package took longer than ${download_limit} s"
    skip "$kernel_package could not be downloaded"
  fi
  deb=$(ls -t "$cache/$kernel_package"_*.deb | head -1)
  dpkg-deb -x "$deb" "$kernel_root.part" && mv "$kernel_root.part" "$kernel_root"
  rm -f "$deb"
  touch "$kernel_root/.unpacked"
fi
vmlinuz=$(ls "$kernel_root"/boot/vmlinuz-* | head -1)
modules_root=$(ls -d "$kernel_root"/lib/modules/* | head -1)

# The initramfs: busybox, the modules in dependency order, the init.
initrd="$work/initrd.gz"
staging="$work/initrd"
rm -rf "$staging" && mkdir -p "$staging"/{bin,proc,sys,dev,host,modules}
cp "$busybox" "$staging/bin/busybox"
cp "$here/guest_init.sh" "$staging/init"
# Each module as a plain .ko: a compressed one (.ko.xz) is unpacked.
python3 "$here/module_order.py" --stage "$staging/modules" "$modules_root" \
  xhci-pci usbserial ftdi_sio ch341 cp210x 9p 9pnet_virtio virtio_pci >"$staging/modules/order"
echo "ttyUSB0 ttyUSB1 ttyUSB2 ttyUSB3 ttyS1" >"$staging/ports"
echo "$here/guest_cases.sh" >"$staging/cases"
echo "$build_dir" >"$staging/build"
echo "${OFFACCEL_DRIVERS_CASES:-}" >"$staging/only"
(cd "$staging" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1 >"$initrd")

# The far sides, then the guest. Every process started here is ended here.
rm -rf "$results" && mkdir -p "$results"
chmod 0777 "$results"
run="$work/run"
rm -rf "$run" && mkdir -p "$run"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
tracelog="$run/qemu-trace.log"
: >"$tracelog"
"$peer" --chip ftdi --socket "$run/ftdi.sock" --trace "$tracelog" --control "$results" \
  --monitor "$run/monitor.sock" >"$run/peer-ftdi.log" 2>&1 &
pids+=($!)
"$peer" --chip uart --socket "$run/uart.sock" --trace "$tracelog" --control "$results" \
  >"$run/peer-uart.log" 2>&1 &
pids+=($!)
# The chips qemu lacks: the peer is the USB device, on qemu's usb-redir.
for chip in ch340 ch340-nobreak cp2102; do
  "$peer" --chip "$chip" --socket "$run/$chip.sock" --control "$results" >"$run/peer-$chip.log" 2>&1 &
  pids+=($!)
done
for sock in ftdi uart ch340 ch340-nobreak cp2102; do
  for _ in $(seq 50); do [ -S "$run/$sock.sock" ] && break; sleep 0.1; done
  [ -S "$run/$sock.sock" ] || {
    cat "$run/peer-$sock.log"
    echo "drivers: the far-side peer for $sock did not start"
    echo "0 passed, 1 failed"
    exit 1
  }
done

# The guest's console on ttyS0 keeps to notices and worse: qemu's 16550
# trace events do not say which port they are for, and the far side of ttyS1
# follows the line-control writes, which a busy console would add to.
console="$run/console.log"
qemu_started=$(now)
qemu-system-x86_64 -accel tcg -cpu max -m 1024 -smp 1 -nodefaults -display none -no-reboot \
  -kernel "$vmlinuz" -initrd "$initrd" \
  -append "console=ttyS0 loglevel=6 panic=-1 8250.nr_uarts=4" \
  -serial "file:$console" \
  -chardev "socket,id=uart,path=$run/uart.sock" -device isa-serial,chardev=uart,index=1 \
  -device qemu-xhci,id=xhci \
  -chardev "socket,id=ftdi,path=$run/ftdi.sock" -device usb-serial,chardev=ftdi,id=ftdi0,bus=xhci.0,port=1 \
  -chardev "socket,id=ch340,path=$run/ch340.sock" -device usb-redir,chardev=ch340,id=ch340,bus=xhci.0,port=2 \
  -chardev "socket,id=ch340nb,path=$run/ch340-nobreak.sock" \
  -device usb-redir,chardev=ch340nb,id=ch340nb,bus=xhci.0,port=3 \
  -chardev "socket,id=cp2102,path=$run/cp2102.sock" -device usb-redir,chardev=cp2102,id=cp2102,bus=xhci.0,port=4 \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$results,mount_tag=results,security_model=none" \
  -monitor "unix:$run/monitor.sock,server=on,wait=off" \
  -trace 'usb_serial_handle_control' -trace 'usb_serial_set_baud' -trace 'serial_write' -trace 'serial_update_parameters' \
  -msg timestamp=on -D "$tracelog" >"$run/qemu.out" 2>&1 &
qemu=$!
pids+=($qemu)

# Waits for the guest: it powers itself off after the batch. Each case is
# printed as it ends. The ports must come up within ready_limit, the whole
# step within limit.
verdict=""
printed=0
print_cases() {
  local outcome name detail line=0
  [ -f "$results/cases.tsv" ] || return 0
  while IFS=$'\t' read -r outcome name detail; do
    line=$((line + 1))
    [ "$line" -le "$printed" ] && continue
    printed=$line
    case "$outcome" in
      PASS) passed=$((passed + 1)) ;;
      *) failed=$((failed + 1)) ;;
    esac
    echo "drivers: $outcome $name${detail:+: $detail}"
  done <"$results/cases.tsv"
}
# Time from qemu's start to each ready port, by the host's own clock (the
# note's time stamp on the shared folder); printed once the batch begins.
ready_printed=""
print_ready() {
  local note ready
  [ -z "$ready_printed" ] || return 0
  ready_printed=1
  for note in "$results"/ready-*; do
    [ -e "$note" ] || continue
    ready=$(stat -c %.3Y "$note")
    awk -v port="${note##*/ready-}" -v what="$(cat "$note")" -v ready="$ready" -v start="$qemu_started" \
      'BEGIN { printf "drivers: %s (%s) ready %.1f s after qemu started\n", port, what, ready - start }'
  done
}
passed=0
failed=0
while kill -0 "$qemu" 2>/dev/null; do
  [ -e "$results/cases.tsv" ] && print_ready
  print_cases
  if ! ls "$results"/ready-* >/dev/null 2>&1 && [ ! -e "$results/cases.out" ] &&
    [ $(($(date +%s) - ${qemu_started%.*})) -ge "$ready_limit" ]; then
    verdict="slow"
    break
  fi
  if [ $((SECONDS - started)) -ge "$limit" ]; then
    # A batch that still ends cases is slow, not hung.
    if [ -f "$results/cases.tsv" ] && [ $(($(date +%s) - $(stat -c %Y "$results/cases.tsv"))) -lt 90 ]; then
      verdict="unfinished"
    else
      verdict="hung"
    fi
    break
  fi
  sleep 0.5
done
kill "$qemu" 2>/dev/null || true
wait "$qemu" 2>/dev/null || true
print_ready
print_cases

if [ "$verdict" = slow ]; then
  tail -5 "$console" | cut -c1-200 | cat -v | sed 's/^/  console: /'
  skip "the guest brought up no port within ${ready_limit} s of qemu's start (too slow here)"
fi

if [ "$verdict" = unfinished ]; then
  echo "drivers: SKIP the cases after the last one above: the batch was still running, case by case, at the step's limit of ${limit} s (this machine is too slow for all of them)"
elif [ "$verdict" = hung ]; then
  echo "drivers: FAIL the guest was still running at the step's limit of ${limit} s; its console's tail:"
  tail -20 "$console" | cut -c1-200 | cat -v | sed 's/^/  console: /'
  failed=$((failed + 1))
elif [ ! -f "$results/cases.done" ]; then
  echo "drivers: FAIL the batch of cases did not finish; the console's tail:"
  tail -20 "$console" | cut -c1-200 | cat -v | sed 's/^/  console: /'
  [ -f "$results/cases.out" ] && tail -10 "$results/cases.out" | sed 's/^/  cases: /'
  failed=$((failed + 1))
fi
# Requests a device peer did not know and stalled: a kernel that asks its
# chip something new shows here, each once.
for log in "$run"/peer-*.log; do
  [ -f "$log" ] || continue
  chip=${log##*/peer-} chip=${chip%.log}
  sed -n "s/^drivers_peer: \(stall: unknown request .*\)/$chip: \1/p" "$log"
done | sort -u | cut -c1-200 | cat -v | sed 's/^/drivers: note: /'
echo "drivers: step took $((SECONDS - started)) s"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
