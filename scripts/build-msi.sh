#!/bin/bash
# Builds the installer of one architecture's deliverables with wixl.
# Usage: build-msi.sh x86|x64 VERSION FILES_DIR SETUP_CHECK_DLL OUT.msi
# FILES_DIR holds the five binaries; SETUP_CHECK_DLL is the installer's own
# KorvaneSetupCheck.dll of the same architecture, carried inside the package. The product code is derived from the
# architecture and the version, so that one version is one product however
# often its package is built; a higher version upgrades it.
set -euo pipefail
arch="$1" version="$2" files="$3" setup_check="$4" out="$(realpath -m "$5")"
source="$(realpath "$(dirname "${BASH_SOURCE[0]}")/../installer/Korvane.wxs")"
case "$arch" in
    x86) program_files=ProgramFilesFolder ;;
    x64) program_files=ProgramFiles64Folder ;;
    *) echo "build-msi: unknown architecture $arch" >&2; exit 2 ;;
esac
hash="$(printf 'Korvane %s product %s' "$arch" "$version" | sha1sum)"
# A name-based UUID (version 5 layout) from the hash.
product_code="$(printf '%s-%s-5%s-%x%s-%s' "${hash:0:8}" "${hash:8:4}" "${hash:13:3}" \
    $(((0x${hash:16:1} & 0x3) | 0x8)) "${hash:17:3}" "${hash:20:12}" | tr a-f A-F)"
# wixl finds the files named in the source in its current folder.
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
cp -p "$files"/KorvaneSrv.exe "$files"/KorvaneSC.dll "$files"/KVMeterRes.dll "$files"/korvane.exe \
    "$files"/KorvaneTune.exe "$setup_check" "$stage"/
cd "$stage"
wixl --arch "$arch" -D Version="$version" -D ProductCode="$product_code" -D ProgramFilesFolder="$program_files" \
    -o "$out" "$source"
