#!/bin/bash
# Makes C:\walker-deep, a chain of 1,500 nested folders "d" with a file "f" of
# 1000 + n bytes at depths n = 1, 2, 750 and 1500, then runs the given test
# program. Made on the host: under Wine every file operation costs time in
# proportion to the square of its depth, so the chain would take minutes there.
# Usage: plant_deep_tree.sh SANDBOX_DIR BIN_DIR PROGRAM.exe [ARGS...]
set -euo pipefail
root="$(realpath -m "$1")/prefix/drive_c/walker-deep"
rm -rf "$root"
mkdir "$root"
chain() { printf '/d%.0s' $(seq 1 "$1"); }
mkdir -p "$root$(chain 1500)"
for depth in 1 2 750 1500; do
    truncate -s $((1000 + depth)) "$root$(chain $depth)/f"
done
status=0
"$(dirname "${BASH_SOURCE[0]}")/../../../scripts/wine-run" "$@" || status=$?
rm -rf "$root"
exit $status
