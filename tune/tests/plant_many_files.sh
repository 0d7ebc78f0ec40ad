#!/bin/bash
# Makes C:\tune-many, 60,000 small files in 3,000 folders (made on the host:
# under Wine it would take minutes), then runs the given test program.
# Usage: plant_many_files.sh SANDBOX_DIR BIN_DIR PROGRAM.exe [ARGS...]
set -euo pipefail
root="$(realpath -m "$1")/prefix/drive_c/tune-many"
rm -rf "$root"
for ((folder = 0; folder < 3000; folder++)); do
    mkdir -p "$root/d$folder"
done
(cd "$root" && for folder in d*; do (cd "$folder" && truncate -s 100 f{1..20}); done)
status=0
"$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-run" "$@" || status=$?
rm -rf "$root"
exit $status
