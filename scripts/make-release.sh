#!/bin/bash
# Makes the release files from the two build trees in BUILD_DIR (i686 and
# x86_64), into BUILD_DIR:
#   Korvane-<version>-win.zip      both architectures' binaries (stripped and
#                                  signed), import libraries, headers, guide
#   Korvane-<version>-symbols.zip  the debug information split off each binary,
#                                  at the same path with ".debug" added
#   Korvane-<version>-x86.msi      the installer of the 32-bit deliverables, signed
#                                  (with its signed KorvaneSetupCheck.dll inside)
#   SHA256SUMS                     of the three
# Signing: with the vendor's certificate when KORVANE_SIGNING_PKCS12 names a
# PKCS#12 file and KORVANE_SIGNING_PASSWORD_FILE a file holding its password;
# otherwise with a throw-away test certificate made for this build. The signer's
# certificate is left in BUILD_DIR/release/signer.pem for verification.
# Every date in the files (PE headers, signatures, archive entries) is the
# commit's (SOURCE_DATE_EPOCH when set), so a build of one commit gives the same
# bytes wherever and whenever it is made.
# Usage: make-release.sh BUILD_DIR
set -euo pipefail
build="$(realpath "$1")"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/i686/CMakeCache.txt")"
name="Korvane-$version-win"
symbols_name="Korvane-$version-symbols"
work="$build/release"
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

# The debug information goes to its own file; the binary keeps a link to it.
split_debug_information() {
    local binary="$1" triple="$2" relative debug
    relative="${binary#"$stage"/}"
    debug="$symbols/$relative.debug"
    mkdir -p "$(dirname "$debug")"
    "$triple-objcopy" --only-keep-debug "$binary" "$debug"
    "$triple-objcopy" --strip-all --add-gnu-debuglink="$debug" "$binary"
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
        split_debug_information "$binary" "${pair##*:}-w64-mingw32"
        sign "$binary"
    done
done

deterministic_zip "$work/stage" "$name" "$build/$name.zip"
deterministic_zip "$work/symbols" "$symbols_name" "$build/$symbols_name.zip"
# The installer's own checks travel inside it, stripped and signed like the rest.
mkdir -p "$work/installer"
i686-w64-mingw32-objcopy --strip-all "$build/i686/bin/KorvaneSetupCheck.dll" "$work/installer/KorvaneSetupCheck.dll"
sign "$work/installer/KorvaneSetupCheck.dll"
"$repo/scripts/build-msi.sh" x86 "$version" "$stage/bin/x86" "$work/installer/KorvaneSetupCheck.dll" \
    "$build/Korvane-$version-x86.msi"
sign "$build/Korvane-$version-x86.msi"
(cd "$build" && sha256sum "$name.zip" "$symbols_name.zip" "Korvane-$version-x86.msi" >SHA256SUMS)
