#!/usr/bin/env bash
# The 32-bit module's import table, read with the cross toolchain's objdump
# on the build machine: no C runtime call that counts time in 32 bits. In a
# 32-bit program msvcrt.dll's time(), localtime(), mktime() … are the
# 32-bit ones (_time32 and its kin), which end in January 2038; wine on a
# machine of today cannot tell, the import table can.
#   module_imports.sh <objdump> <module>...
set -euo pipefail
objdump=$1
shift

# msvcrt.dll's functions that take or give a 32-bit time_t or hold one in
# what they fill (_stat, _findfirst).
forbidden='^(time|localtime|gmtime|mktime|ctime|difftime|_mkgmtime|_time32|_localtime32|_localtime32_s|_gmtime32|_gmtime32_s|_mktime32|_mkgmtime32|_ctime32|_ctime32_s|_difftime32|_ftime|_ftime32|_ftime32_s|_futime|_futime32|_utime|_utime32|_wutime|_wutime32|_stat|_stat32|_wstat|_wstat32|_fstat|_fstat32|_findfirst|_findfirst32|_findnext|_findnext32|_wfindfirst|_wfindfirst32|_wfindnext|_wfindnext32)$'

status=0
for module in "$@"; do
  # The names imported from msvcrt.dll: the entries (address, hint, name)
  # after its "DLL Name" line, up to the next DLL.
  imports=$("$objdump" -p "$module" |
    awk '/DLL Name:/ { crt = tolower($3) == "msvcrt.dll"; next }
         crt && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ && NF == 3 { print $3 }')
  [ -n "$imports" ] || { echo "$module: no msvcrt.dll imports found (objdump format?)" >&2; exit 1; }
  found=$(grep -E "$forbidden" <<<"$imports" || true)
  if [ -n "$found" ]; then
    echo "$module imports 32-bit time functions from msvcrt.dll: $(tr '\n' ' ' <<<"$found")" >&2
    status=1
  else
    echo "$module: no 32-bit time function imported ($(wc -l <<<"$imports") msvcrt.dll imports)"
  fi
done
exit $status
