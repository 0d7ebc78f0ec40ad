#!/bin/bash
# Plants folder links in a tree for the walkers (Win32 cannot make them under
# Wine), then runs the given test program.
# Usage: plant_walker_links.sh SANDBOX_DIR BIN_DIR PROGRAM.exe [ARGS...]
set -euo pipefail
root="$(realpath -m "$1")/prefix/drive_c/walker-links"
rm -rf "$root"
mkdir -p "$root/walked/a/b" "$root/outside-top" "$root/outside-deep/inner"
for target in outside-top/kept.txt outside-deep/kept.txt outside-deep/inner/kept.txt; do
    printf 'must survive\n' > "$root/$target"
done
ln -s ../outside-top "$root/walked/top-link"
ln -s ../../../outside-deep "$root/walked/a/b/deep-link"
ln -s ../windows "$root/windows-link"
ln -s outside-top "$root/top-alias"
mkdir -p "$root/rules-cache/sub"
printf 'junk\n' > "$root/rules-cache/junk.tmp"
ln -s ../../outside-deep "$root/rules-cache/sub/deep-link"
status=0
"$(dirname "${BASH_SOURCE[0]}")/../../../scripts/wine-run" "$@" || status=$?
rm -rf "$root"
exit $status
