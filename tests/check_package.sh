#!/bin/bash
# Makes the release package from both architectures' build trees and checks it
# as its receiver sees it: the files it holds, each binary's machine type,
# imports and exports, and what the import libraries offer.
# Usage: check_package.sh CPACK_CONFIG PACKAGE_NAME
set -uo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
config="$1"
name="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cpack --config "$config" -B "$work" >/dev/null || { echo "FAIL cpack"; exit 1; }
zip="$work/$name.zip"
unzip -q "$zip" -d "$work/unpacked" || { echo "FAIL $zip does not unpack"; exit 1; }
root="$work/unpacked/$name"

expected="INTEGRATION.md
bin/x64/KVMeterRes.dll
bin/x64/KorvaneSC.dll
bin/x64/KorvaneTune.exe
bin/x64/korvane.exe
bin/x86/KVMeterRes.dll
bin/x86/KorvaneSC.dll
bin/x86/KorvaneSrv.exe
bin/x86/KorvaneTune.exe
bin/x86/korvane.exe
include/korvane_sc.h
include/kv_meter_res.h
lib/x64/KVMeterRes.lib
lib/x64/KorvaneSC.lib
lib/x86/KVMeterRes.lib
lib/x86/KorvaneSC.lib"
actual="$(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)"
status=0
if [ "$actual" != "$(LC_ALL=C sort <<<"$expected")" ]; then
    echo "FAIL $name.zip holds:"; echo "$actual"
    status=1
fi

for pair in i686:x86 x86_64:x64; do
    arch="${pair%%:*}" dir="${pair##*:}"
    "$here/check_deliverables.sh" "$arch" "$root/bin/$dir"/* || status=1
    "$here/check_exports.sh" "$arch" "$root/bin/$dir/KorvaneSC.dll" \
        TesslyCleanFiles TesslyScanForFiles TesslyScanForFilesEx TesslyCleanFilesEx || status=1
    "$here/check_exports.sh" "$arch" "$root/bin/$dir/KVMeterRes.dll" GetBitmapWithPercent || status=1
    for symbol in KorvaneSC:TesslyCleanFiles KorvaneSC:TesslyScanForFiles KorvaneSC:TesslyScanForFilesEx \
                  KorvaneSC:TesslyCleanFilesEx KVMeterRes:GetBitmapWithPercent; do
        library="$root/lib/$dir/${symbol%%:*}.lib"
        if ! grep -Eq " I __imp__?${symbol##*:}$" <<<"$("${arch}-w64-mingw32-nm" "$library" 2>/dev/null)"; then
            echo "FAIL $library does not import ${symbol##*:}"
            status=1
        fi
    done
done
[ $status -eq 0 ] && echo "$name.zip: $(wc -l <<<"$actual") files as listed, binaries checked"
exit $status
