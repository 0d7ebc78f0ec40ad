#!/bin/bash
# Checks the release files as their receiver sees them: the zip's file list,
# the guide's example the same as the shipped one, each binary's machine type,
# imports and exports, what the import libraries offer and in which format;
# every binary and the installer signed and verified against the signer's
# certificate, stripped and built with ASLR and NX (high-entropy ASLR on x64);
# the installer holding the zip's own 32-bit binaries; SHA256SUMS matching.
# The symbols zip is check_symbols.sh's.
# Usage: check_release.sh BUILD_DIR VERSION
set -uo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
build="$1"
name="Korvane-$2-win"
symbols_name="Korvane-$2-symbols"
msi="$build/Korvane-$2-x86.msi"
signer="$build/release/signer.pem"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for file in "$build/$name.zip" "$build/$symbols_name.zip" "$msi" "$signer"; do
    [ -f "$file" ] || { echo "FAIL $file missing: make the release first (scripts/make-release.sh)"; exit 1; }
done
unzip -q "$build/$name.zip" -d "$work/unpacked" || { echo "FAIL $name.zip does not unpack"; exit 1; }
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
example/scan_with_progress.c
include/korvane_sc.h
include/kv_meter_res.h
lib/cmake/Korvane/KorvaneConfig.cmake
lib/cmake/Korvane/KorvaneConfigVersion.cmake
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

guide_example="$(awk '/^### A minimal front end/ { part = 1 }
    part && /^```c$/ { code = 1; next } code && /^```$/ { exit } code' "$root/INTEGRATION.md")"
if [ "$guide_example" != "$(cat "$root/example/scan_with_progress.c")" ]; then
    echo "FAIL INTEGRATION.md's minimal front end differs from example/scan_with_progress.c"
    status=1
fi

cleaner_exports=(TesslyCleanFiles TesslyScanForFiles TesslyScanForFilesEx TesslyCleanFilesEx
                 TesslyRulesOpen TesslyRulesClose TesslyRulesCount TesslyRuleGetInfo TesslyRulesScan
                 TesslyRulesClean TesslyRulesSkippedCount TesslyRulesGetSkipped TesslyRulesLastBackup
                 TesslyRulesLeftCount TesslyRulesGetLeft TesslyRulesLastBinItems)
for pair in i686:x86 x86_64:x64; do
    arch="${pair%%:*}" dir="${pair##*:}"
    "$here/check_deliverables.sh" "$arch" "$root/bin/$dir"/* || status=1
    "$here/check_exports.sh" "$arch" "$root/bin/$dir/KorvaneSC.dll" "${cleaner_exports[@]}" || status=1
    "$here/check_exports.sh" "$arch" "$root/bin/$dir/KVMeterRes.dll" GetBitmapWithPercent || status=1
    # Short-format import libraries (one import member per export, by its
    # undecorated name), as Visual C++ writes them.
    for library in KorvaneSC:"${cleaner_exports[*]}" KVMeterRes:GetBitmapWithPercent; do
        file="$root/lib/$dir/${library%%:*}.lib"
        offered="$(llvm-readobj "$file" 2>/dev/null | awk '
            /^Format: COFF-import-file/ { member = 1 }
            member && /^Name type: / { type = $3 }
            member && /^Symbol: __imp_/ { sub(/^__imp__?/, "", $2); print $2 " " type; member = 0 }' | LC_ALL=C sort)"
        [ "$dir" = x86 ] && type=noprefix || type=name
        wanted="$(printf "%s $type\n" ${library##*:} | LC_ALL=C sort)"
        if [ "$offered" != "$wanted" ]; then
            echo "FAIL $file offers:"; echo "$offered"
            status=1
        fi
    done
done
verify_signature() {
    if ! osslsigncode verify -CAfile "$signer" -in "$1" >"$work/verify.log" 2>&1; then
        echo "FAIL $1: signature does not verify"; cat "$work/verify.log"
        status=1
    elif ! grep -q "Message digest algorithm *: SHA256" "$work/verify.log"; then
        echo "FAIL $1: not signed with SHA-256"
        status=1
    fi
}

for pair in i686:x86 x86_64:x64; do
    arch="${pair%%:*}" dir="${pair##*:}"
    for binary in "$root/bin/$dir"/*; do
        objdump="${arch}-w64-mingw32-objdump"
        headers="$("$objdump" -p "$binary")"
        verify_signature "$binary"
        if "$objdump" -h "$binary" | grep ' \.debug_' >/dev/null; then
            echo "FAIL $binary carries debug sections"
            status=1
        fi
        wanted="DYNAMIC_BASE NX_COMPAT"
        [ "$dir" = x64 ] && wanted="HIGH_ENTROPY_VA $wanted"
        for flag in $wanted; do
            if ! grep -q "^\s*$flag$" <<<"$headers"; then
                echo "FAIL $binary lacks $flag"
                status=1
            fi
        done
    done
done

verify_signature "$msi"
msiextract -C "$work/msi" "$msi" >/dev/null || { echo "FAIL $msi does not extract"; status=1; }
installed="$(cd "$work/msi" && find . -type f -printf '%f\n' | LC_ALL=C sort)"
if [ "$installed" != "$(printf '%s\n' KVMeterRes.dll KorvaneSC.dll KorvaneSrv.exe KorvaneTune.exe korvane.exe)" ]; then
    echo "FAIL $msi installs:"; echo "$installed"
    status=1
fi
while read -r file; do
    cmp -s "$file" "$root/bin/x86/$(basename "$file")" || { echo "FAIL $msi: $(basename "$file") differs from the zip's"; status=1; }
done < <(find "$work/msi" -type f)

(cd "$build" && sha256sum --quiet -c SHA256SUMS) || { echo "FAIL SHA256SUMS"; status=1; }
if [ "$(awk '{print $2}' "$build/SHA256SUMS" | LC_ALL=C sort | tr '\n' ' ')" != \
     "$(printf '%s\n' "$name.zip" "$symbols_name.zip" "$(basename "$msi")" | LC_ALL=C sort | tr '\n' ' ')" ]; then
    echo "FAIL SHA256SUMS does not cover exactly the three release files"
    status=1
fi
[ $status -eq 0 ] && echo "$name.zip: $(wc -l <<<"$actual") files as listed; binaries, symbols, installer and checksums checked"
exit $status
