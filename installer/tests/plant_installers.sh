#!/bin/bash
# Makes two installers of this build tree's architecture, this version's and
# the next patch version's, at C:\korvane-installers\current.msi and next.msi;
# then runs the given test program. For x86 this version's is the release's
# own (scripts/make-release.sh must have run) and the next one holds the same
# files; the release has no x64 installer, so for x64 both are made from the
# tree's own programs.
# Usage: plant_installers.sh SANDBOX_DIR BIN_DIR PROGRAM.exe [ARGS...]
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
tree="$(realpath "$2/..")"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$tree/CMakeCache.txt")"
IFS=. read -r major minor patch <<<"$version"
next="$major.$minor.$((patch + 1))"
packages="$(realpath -m "$1")/prefix/drive_c/korvane-installers"
rm -rf "$packages"
mkdir -p "$packages"
if [ "$(basename "$tree")" = i686 ]; then
    release="$tree/../Korvane-$version-x86.msi"
    [ -f "$release" ] || { echo "plant_installers: $release missing: run scripts/make-release.sh" >&2; exit 1; }
    cp "$release" "$packages/current.msi"
    "$here/../../scripts/build-msi.sh" x86 "$next" "$tree/../release/stage/Korvane-$version-win/bin/x86" \
        "$tree/../release/installer/KorvaneSetupCheck.dll" "$packages/next.msi"
else
    "$here/../../scripts/build-msi.sh" x64 "$version" "$2" "$2/KorvaneSetupCheck.dll" "$packages/current.msi"
    "$here/../../scripts/build-msi.sh" x64 "$next" "$2" "$2/KorvaneSetupCheck.dll" "$packages/next.msi"
fi
status=0
"$here/../../scripts/wine-run" "$@" || status=$?
rm -rf "$packages"
exit $status
