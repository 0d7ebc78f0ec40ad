#!/bin/bash
# Runs the given test program once per refused temporary folder spelling
# (passed as KORVANE_TEST_TMP), each time in a fresh prefix of its own beside
# the sandbox: a fault that empties a drive must not wipe the shared sandbox.
# Usage: clean_in_throwaway_prefixes.sh SANDBOX_DIR BIN_DIR PROGRAM.exe [ARGS...]
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(dirname "$(realpath -m "$1")")/throwaway"
shift
spellings=('\\?\C:\' '\\.\C:\' '\\?\C:\windows\..\' 'C:\users')

stop_prefix() {
    (export WINEPREFIX="$1/prefix"; wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true)
}
rm -rf "$work"
mkdir -p "$work"
trap 'stop_prefix "$work/case"; rm -rf "$work"' EXIT
"$repo/scripts/sandbox.sh" create "$work/template"

status=0
for spelling in "${spellings[@]}"; do
    echo "== KORVANE_TEST_TMP=$spelling"
    rm -rf "$work/case"
    cp -a "$work/template" "$work/case"
    KORVANE_TEST_TMP="$spelling" "$repo/scripts/wine-run" "$work/case" "$@" || status=1
    stop_prefix "$work/case"
    "$repo/scripts/sandbox.sh" verify "$work/case" || status=1
done
exit $status
