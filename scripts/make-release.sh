#!/bin/bash
# Makes the release files from the two build trees in BUILD_DIR (i686 and
# x86_64), into BUILD_DIR:
#   Korvane-<version>-win.zip      both architectures' binaries (stripped and
#                                  signed), import libraries, headers, guide
#   Korvane-<version>-symbols.zip  a symbol store, as symstore lays it out: each
#                                  shipped binary's PDB under the GUID and age
#                                  its CodeView record names, and the binary
#                                  itself under its time stamp and image size
#   Korvane-<version>-x86.msi      the installer of the 32-bit deliverables, signed
#                                  (with its signed KorvaneSetupCheck.dll inside)
#   SHA256SUMS                     of the three
# Signing: with the vendor's certificate when KORVANE_SIGNING_PKCS12 names a
# PKCS#12 file and KORVANE_SIGNING_PASSWORD_FILE a file holding its password;
# otherwise with a throw-away test certificate made for this build. The signer's
# certificate is left in BUILD_DIR/release/signer.pem for verification.
# Every date in the files (signatures, archive entries) is the commit's
# (SOURCE_DATE_EPOCH when set), and a PE time stamp is a hash of its binary, so
# a build of one commit gives the same bytes wherever and whenever it is made.
# Usage: make-release.sh BUILD_DIR
set -euo pipefail
build="$(realpath "$1")"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/i686/CMakeCache.txt")"
name="Korvane-$version-win"
symbols_name="Korvane-$version-symbols"
work="$build/release"
llvm=/usr/lib/llvm-16/bin
stage="$work/stage/$name"
symbols="$work/symbols/$symbols_name"
# Outside a git checkout the top CMakeLists.txt's time stands in for the commit's.
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git -C "$repo" log -1 --format=%ct 2>/dev/null ||
    stat -c %Y "$repo/CMakeLists.txt")}"

rm -rf "$work"
mkdir -p "$work"
for arch in i686 x86_64; do
    cmake --install "$build/$arch" --prefix "$stage" >/dev/null
done

# A shipped binary (stripped and signed) and its PDB into the symbol store:
#   NAME.pdb/<GUID><age>/NAME.pdb    the key a debugger reads from the binary's
#                                    CodeView record
#   NAME.dll/<TimeDateStamp><SizeOfImage>/NAME.dll
#                                    the key a minidump gives for a loaded
#                                    module (the time stamp as eight hex digits)
store_symbols() {
    local binary="$1" pdb="$2" record headers guid age pdb_key image_key
    record="$("$llvm/llvm-readobj" --coff-debug-directory "$binary")"
    # The GUID's first three fields are stored little-endian.
    guid="$(sed -n 's/^ *PDBGUID: (\(.*\))$/\1/p' <<<"$record" |
        awk '{ printf "%s%s%s%s%s%s%s%s", $4, $3, $2, $1, $6, $5, $8, $7;
               for (i = 9; i <= 16; i++) printf "%s", $i }')"
    age="$(sed -n 's/^ *PDBAge: //p' <<<"$record")"
    [ -n "$guid" ] && [ -n "$age" ] || { echo "make-release: $binary has no CodeView record" >&2; return 1; }
    pdb_key="$guid$(printf '%X' "$age")"
    headers="$("$llvm/llvm-readobj" --file-headers "$binary")"
    image_key="$(printf '%08X%x' "$(sed -n 's/^ *TimeDateStamp: .*(\(0x.*\))$/\1/p' <<<"$headers")" \
        "$(sed -n 's/^ *SizeOfImage: //p' <<<"$headers")")"
    install -D -m 644 "$pdb" "$symbols/${pdb##*/}/$pdb_key/${pdb##*/}"
    install -D -m 644 "$binary" "$symbols/${binary##*/}/$image_key/${binary##*/}"
}

signing_certificate() {
    if [ -n "${KORVANE_SIGNING_PKCS12:-}" ]; then
        pkcs12="$KORVANE_SIGNING_PKCS12"
        password_file="${KORVANE_SIGNING_PASSWORD_FILE:?must name the file that holds the password}"
        return
    fi
    local keys="$work/test-certificate"
    mkdir -p "$keys"
    (umask 077 && openssl rand -hex 24 >"$keys/password")
    openssl req -x509 -newkey rsa:3072 -sha256 -days 30 -nodes -keyout "$keys/key.pem" -out "$keys/cert.pem" \
        -subj "/O=Korvane/CN=Korvane TEST CERTIFICATE - not for distribution" \
        -addext "extendedKeyUsage=codeSigning" 2>/dev/null
    openssl pkcs12 -export -inkey "$keys/key.pem" -in "$keys/cert.pem" -out "$keys/signing.p12" \
        -passout "file:$keys/password"
    rm "$keys/key.pem"
    pkcs12="$keys/signing.p12"
    password_file="$keys/password"
    echo "make-release: signed with a TEST certificate made for this build" >&2
}

# Authenticode, SHA-256; the signing time is the commit's.
sign() {
    osslsigncode sign -pkcs12 "$pkcs12" -readpass "$password_file" -h sha256 -n Korvane \
        -time "$SOURCE_DATE_EPOCH" -in "$1" -out "$1.signed" >/dev/null
    mv "$1.signed" "$1"
}

# A zip of one folder with the same bytes every time: names in a fixed order,
# the commit's date on every entry, no owner or extra time fields.
deterministic_zip() {
    local parent="$1" folder="$2" out="$3"
    find "$parent/$folder" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    chmod -R u=rwX,go=rX "$parent/$folder"
    rm -f "$out"
    (cd "$parent" && find "$folder" -type f | LC_ALL=C sort | TZ=UTC zip -X -D -q "$out" -@)
}

signing_certificate
openssl pkcs12 -in "$pkcs12" -passin "file:$password_file" -clcerts -nokeys 2>/dev/null |
    openssl x509 -out "$work/signer.pem"
for pair in x86:i686 x64:x86_64; do
    for binary in "$stage/bin/${pair%%:*}"/*.exe "$stage/bin/${pair%%:*}"/*.dll; do
        # What ships keeps only the CodeView record that names its PDB, and
        # lld's time stamp (GNU objcopy would put the commit's date in every
        # binary, and two of one size would share an image key).
        "$llvm/llvm-objcopy" --strip-all "$binary"
        sign "$binary"
        store_symbols "$binary" "$build/${pair##*:}/bin/$(basename "${binary%.*}").pdb"
    done
done
deterministic_zip "$work/stage" "$name" "$build/$name.zip"
# The installer's own checks travel inside it, stripped and signed like the rest.
mkdir -p "$work/installer"
"$llvm/llvm-objcopy" --strip-all "$build/i686/bin/KorvaneSetupCheck.dll" "$work/installer/KorvaneSetupCheck.dll"
sign "$work/installer/KorvaneSetupCheck.dll"
store_symbols "$work/installer/KorvaneSetupCheck.dll" "$build/i686/bin/KorvaneSetupCheck.pdb"
"$repo/scripts/build-msi.sh" x86 "$version" "$stage/bin/x86" "$work/installer/KorvaneSetupCheck.dll" \
    "$build/Korvane-$version-x86.msi"
sign "$build/Korvane-$version-x86.msi"
deterministic_zip "$work/symbols" "$symbols_name" "$build/$symbols_name.zip"
(cd "$build" && sha256sum "$name.zip" "$symbols_name.zip" "Korvane-$version-x86.msi" >SHA256SUMS)
