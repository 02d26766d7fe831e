#!/bin/busybox sh
# The guest's first process: loads the drivers under test and what the
# shares need, in dependency order, mounts the host's root read-only with a
# writable results folder inside it, waits for the ports and runs the batch of
# cases on the host's own build. Whatever happens, the guest powers off, so
# the host never waits for a guest that has nothing left to do.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev

say() { echo "guest: $*"; }
finish() { sync; poweroff -f; }

while read -r module; do
  insmod "/modules/$module" || say "insmod $module failed"
done </modules/order

# The host's root is read-only and does not change during the batch: cached,
# the module's second start reads its libraries from the guest's memory.
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=524288 hostroot /host || { say "no host root"; finish; }
# The guest's /tmp is its own, but a checkout or build that lives in the
# host's /tmp (a CI clone may) must stay in sight: each such tree is bound
# back into the guest's /tmp, read-only as the rest of the host's root.
mkdir -p /hosttmp && mount -o bind /host/tmp /hosttmp
mount -t tmpfs tmp /host/tmp
for path in "$(cat /cases)" "$(cat /build)"; do
  case "$path" in
    /tmp/*) top=${path#/tmp/} top=${top%%/*} ;;
    *) continue ;;
  esac
  [ -d "/host/tmp/$top" ] && continue
  mkdir -p "/host/tmp/$top" && mount -o bind "/hosttmp/$top" "/host/tmp/$top" ||
    say "the host's /tmp/$top could not be bound into the guest"
done
mkdir -p /host/tmp/results
mount -t 9p -o trans=virtio,version=9p2000.L,rw results /host/tmp/results || { say "no results folder"; finish; }
mount -t devtmpfs dev /host/dev
mkdir -p /host/dev/pts && mount -t devpts devpts /host/dev/pts
mount -t proc proc /host/proc
mount -t sysfs sys /host/sys
mount -t tmpfs run /host/run

# The ports come up as their drivers bind; each is noted as it appears with
# its driver (a USB interface's, as its module is named) and place (the host
# takes the note's time as the port's ready time). A minute for all of them.
waited=0
for port in $(cat /ports); do
  while [ ! -e "/dev/$port" ] && [ $waited -lt 600 ]; do sleep 0.1; waited=$((waited + 1)); done
  [ -e "/dev/$port" ] || continue
  device=$(readlink -f "/sys/class/tty/$port/device")
  if [ -e "$device/../bInterfaceNumber" ]; then
    device=$(readlink -f "$device/..")
    place="USB $(basename "$(dirname "$device")")"
  else
    place=$(basename "$device")
  fi
  echo "$(basename "$(readlink "$device/driver")") $place" >"/host/tmp/results/ready-$port"
done

chroot /host /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  /bin/bash "$(cat /cases)" "$(cat /build)" /tmp/results "$(cat /only)" >/host/tmp/results/cases.out 2>&1
say "cases ended with status $?"
finish
