#!/bin/bash
# Builds the shipped binaries a second time from a copy of the sources in
# another folder, makes the release from them signed with the same
# certificate, and compares: the zip and the symbols zip must be the same
# bytes, and the installer must hold the same files (its package code and
# creation time are its own).
# Usage: check_reproducible.sh SOURCE_DIR BUILD_DIR VERSION
set -uo pipefail
source_dir="$1"
build="$2"
version="$3"
work="$(mktemp -d /tmp/korvane-second-build.XXXXXX)"
trap 'rm -rf "$work"' EXIT
copy="$work/elsewhere/korvane"
mkdir -p "$copy"
tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$copy" -xf - ||
    { echo "FAIL copying the sources"; exit 1; }

# The first build's date: the copy has no history of its own.
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null ||
    stat -c %Y "$source_dir/CMakeLists.txt")}"
if [ -z "${KORVANE_SIGNING_PKCS12:-}" ]; then
    export KORVANE_SIGNING_PKCS12="$build/release/test-certificate/signing.p12"
    export KORVANE_SIGNING_PASSWORD_FILE="$build/release/test-certificate/password"
fi
for arch in i686 x86_64; do
    (cd "$copy" && cmake --preset "$arch" >/dev/null &&
        cmake --build "build/$arch" -j "$(nproc)" --target KorvaneSrv KorvaneSC KVMeterRes korvane KorvaneTune \
            KorvaneSetupCheck \
            >"$work/build-$arch.log" 2>&1) || { echo "FAIL second build ($arch)"; tail -20 "$work/build-$arch.log"; exit 1; }
done
"$copy/scripts/make-release.sh" "$copy/build" 2>/dev/null || { echo "FAIL second release"; exit 1; }

status=0
for file in "Korvane-$version-win.zip" "Korvane-$version-symbols.zip"; do
    if cmp "$build/$file" "$copy/build/$file"; then
        echo "$file: the same $(stat -c %s "$build/$file") bytes"
    else
        echo "FAIL $file differs between the two builds"
        status=1
    fi
done
msi="Korvane-$version-x86.msi"
msiextract -C "$work/first" "$build/$msi" >/dev/null && msiextract -C "$work/second" "$copy/build/$msi" >/dev/null &&
    diff -r "$work/first" "$work/second" && echo "$msi: the same files" || { echo "FAIL $msi files differ"; status=1; }
exit $status
