#!/bin/bash
# Plants links at log paths in the sandbox (Win32 cannot make them under Wine),
# then runs the given test program.
# Usage: plant_log_links.sh SANDBOX_DIR BIN_DIR PROGRAM.exe [ARGS...]
set -euo pipefail
root="$(realpath -m "$1")/prefix/drive_c/log-links"
rm -rf "$root"
mkdir -p "$root/outside" "$root/file-link" "$root/dangling"
printf 'precious\n' > "$root/outside/target.log"
ln -s ../outside/target.log "$root/file-link/KorvaneSrv.log"
ln -s ../outside/absent.log "$root/dangling/KorvaneSrv.log"
ln -s outside "$root/folder-link"
status=0
"$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-run" "$@" || status=$?
rm -rf "$root"
exit $status
