#!/bin/bash
# Runs the cleaner library's tests that must not share the sandbox, each in a
# fresh prefix of its own beside it: a fault that empties a drive must not
# wipe the shared sandbox. A clean of the temporary files runs once per
# refused temporary folder spelling (passed as KORVANE_TEST_TMP), a clean of a
# hostile rule file once, of registry rules once, and cleans beside another
# account's profile, which the caller's Explorer cache folder links to, once.
# Usage: clean_in_throwaway_prefixes.sh SANDBOX_DIR BIN_DIR PROGRAM.exe
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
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
# Usage: run_case GTEST_FILTER (with the environment the case needs)
run_case() {
    rm -rf "$work/case"
    cp -a "$work/template" "$work/case"
    "$repo/scripts/wine-run" "$work/case" "$1" "$2" "--gtest_filter=$3" || status=1
    stop_prefix "$work/case"
    "$repo/scripts/sandbox.sh" verify "$work/case" || status=1
}
for spelling in "${spellings[@]}"; do
    echo "== KORVANE_TEST_TMP=$spelling"
    KORVANE_TEST_TMP="$spelling" run_case "$1" "$2" 'ThrowawayPrefix.*'
done
echo "== A hostile rule file"
run_case "$1" "$2" 'ThrowawayRules.*'
echo "== Registry rules that must not break Windows"
run_case "$1" "$2" 'ThrowawayRegistry.*'
echo "== Another account's profile"
rm -rf "$work/case"
cp -a "$work/template" "$work/case"
users="$work/case/prefix/drive_c/users"
mkdir -p "$users/alice/Documents" "$users/$(id -un)/AppData/Local/Microsoft/Windows"
ln -s ../../../../../alice "$users/$(id -un)/AppData/Local/Microsoft/Windows/Explorer"
"$repo/scripts/wine-run" "$work/case" "$1" "$2" '--gtest_filter=ThrowawayAccounts.*' || status=1
stop_prefix "$work/case"
rm "$users/$(id -un)/AppData/Local/Microsoft/Windows/Explorer"  # the one link the case made
[ -f "$users/alice/Documents/thesis.docx" ] || { echo "alice's thesis is gone" >&2; status=1; }
"$repo/scripts/sandbox.sh" verify "$work/case" || status=1
exit $status
