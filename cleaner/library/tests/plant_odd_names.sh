#!/bin/bash
# Makes C:\odd-temp with names Win32's plain path forms cannot reach (trailing
# dots and spaces, reserved device names) and a path longer than MAX_PATH,
# 1023 bytes in all; Wine's own calls cannot create them, so they are made on
# the host. Then runs the given test program.
# Usage: plant_odd_names.sh SANDBOX_DIR BIN_DIR PROGRAM.exe [ARGS...]
set -euo pipefail
root="$(realpath -m "$1")/prefix/drive_c/odd-temp"
rm -rf "$root"
mkdir -p "$root/dir." "$root/dir "
long="$root/long/$(printf 'n%.0s' $(seq 1 150))/$(printf 'm%.0s' $(seq 1 100))"
mkdir -p "$long"
size=1
for name in "junk." "junk " "dir./inside" "con" "nul" "aux.txt" "com1.log" "dir /lpt1" "lpt1"; do
    truncate -s "$size" "$root/$name"
    size=$((size * 2))
done
truncate -s 512 "$long/$(printf 'f%.0s' $(seq 1 40))"
status=0
"$(dirname "${BASH_SOURCE[0]}")/../../../scripts/wine-run" "$@" || status=$?
rm -rf "$root"
exit $status
