# Sourced by the window tests: a device directory as the host keeps it, and
# its "dev.ini".

# A device directory five levels below the host folder, whose LOG/ takes the
# trace; sets `devdir` (with a trailing /) and `logdir`.
#   make_devdir <host folder>
make_devdir() {
  devdir="$1/cars/nissan/efi/type2/offaccel/"
  logdir="$1/LOG"
  mkdir -p "$devdir" "$logdir"
}

# "dev.ini" of the shipped example (tests/core/data/dev.ini) with line 3, the
# pause between attempts in tenths of a second, replaced.
#   write_dev_ini <device directory> <pause>
write_dev_ini() {
  awk -v pause="$2" 'NR == 3 { printf "%s\r\n", pause; next } { print }' \
    "$(dirname "${BASH_SOURCE[0]}")/../core/data/dev.ini" >"$1/dev.ini"
}
