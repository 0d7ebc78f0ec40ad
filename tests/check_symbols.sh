#!/bin/bash
# Checks the symbols zip as a debugger uses it: every binary the release ships
# (the zip's, and the installer's own checks) names its PDB by file name alone
# in its CodeView record; the store holds that PDB, whose own GUID and age are
# the record's, under NAME.pdb/<GUID><age>/, and the shipped binary itself
# under NAME.dll/<TimeDateStamp><SizeOfImage>/; nothing else. Then the shipped
# x64 KorvaneSC.dll, stripped, with its PDB beside it, names the exported
# function and the source line of an address inside it.
# Usage: check_symbols.sh SOURCE_DIR BUILD_DIR VERSION
set -uo pipefail
source_dir="$1"
build="$2"
name="Korvane-$3-win"
symbols_name="Korvane-$3-symbols"
llvm=/usr/lib/llvm-16/bin
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
unzip -q "$build/$name.zip" -d "$work/unpacked" || { echo "FAIL $name.zip does not unpack"; exit 1; }
unzip -q "$build/$symbols_name.zip" -d "$work/symbols" || { echo "FAIL $symbols_name.zip does not unpack"; exit 1; }
store="$work/symbols/$symbols_name"

status=0
stored=()
declare -A pdb_of
check_binary() {
    local binary="$1" file record guid age pdb candidate summary pdb_guid pdb_age raw headers key
    file="$(basename "$binary")"
    record="$("$llvm/llvm-readobj" --coff-debug-directory "$binary")"
    if [ "$(sed -n 's/^ *PDBFileName: //p' <<<"$record")" != "${file%.*}.pdb" ]; then
        echo "FAIL $binary: its CodeView record does not name ${file%.*}.pdb alone"
        status=1
        return
    fi
    guid="$(sed -n 's/^ *PDBGUID: (\(.*\))$/\1/p' <<<"$record" | tr -d ' ')"
    age="$(sed -n 's/^ *PDBAge: //p' <<<"$record")"
    # The PDB the store holds for the record: its summary gives the GUID in
    # text form; its first three fields are stored little-endian.
    pdb=""
    for candidate in "$store/${file%.*}.pdb"/*/"${file%.*}.pdb"; do
        [ -f "$candidate" ] || continue
        summary="$("$llvm/llvm-pdbutil" dump --summary "$candidate")"
        pdb_guid="$(sed -n 's/^ *GUID: {\(.*\)}$/\1/p' <<<"$summary" | tr -d -)"
        pdb_age="$(sed -n 's/^ *Age: //p' <<<"$summary")"
        raw="${pdb_guid:6:2}${pdb_guid:4:2}${pdb_guid:2:2}${pdb_guid:0:2}${pdb_guid:10:2}${pdb_guid:8:2}"
        raw="$raw${pdb_guid:14:2}${pdb_guid:12:2}${pdb_guid:16}"
        if [ "$raw" = "$guid" ] && [ "$pdb_age" = "$age" ]; then
            pdb="$candidate"
            if [ "$(basename "$(dirname "$candidate")")" != "$pdb_guid$(printf '%X' "$pdb_age")" ]; then
                echo "FAIL $candidate is not at its GUID and age"
                status=1
            fi
        fi
    done
    if [ -z "$pdb" ]; then
        echo "FAIL $binary: no PDB with its GUID and age in the store"
        status=1
        return
    fi
    headers="$("$llvm/llvm-readobj" --file-headers "$binary")"
    # The time stamp as eight hex digits, the image size as few as it takes.
    key="$(printf '%08X%x' "$(sed -n 's/^ *TimeDateStamp: .*(\(0x.*\))$/\1/p' <<<"$headers")" \
        "$(sed -n 's/^ *SizeOfImage: //p' <<<"$headers")")"
    if ! cmp -s "$binary" "$store/$file/$key/$file"; then
        echo "FAIL $binary is not in the store at its image key $file/$key"
        status=1
    fi
    stored+=("${pdb#"$store"/}" "$file/$key/$file")
    pdb_of["$binary"]="$pdb"
}

shipped=("$work/unpacked/$name/bin"/*/*)
for binary in "${shipped[@]}"; do
    check_binary "$binary"
done
# The installer's own checks, as make-release.sh signed them for the package.
check_binary "$build/release/installer/KorvaneSetupCheck.dll"
actual="$(cd "$store" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)"
if [ "$actual" != "$(printf '%s\n' "${stored[@]}" | LC_ALL=C sort -u)" ]; then
    echo "FAIL the store holds:"; echo "$actual"
    status=1
fi

# An address inside an export of the shipped x64 cleaner, read through its PDB
# alone: the stripped binary carries no DWARF.
dll="$work/unpacked/$name/bin/x64/KorvaneSC.dll"
if "$llvm/llvm-objdump" -h "$dll" | grep -q ' \.debug_'; then
    echo "FAIL $dll carries debug sections"
    status=1
fi
mkdir -p "$work/debugger"
cp "$dll" "$work/debugger/"
[ -n "${pdb_of["$dll"]:-}" ] && cp "${pdb_of["$dll"]}" "$work/debugger/"
# Sixteen bytes into the export: past its entry, inside its body.
export_name=TesslyScanForFiles
source="cleaner/library/category_exports.cpp"
rva="$("$llvm/llvm-readobj" --coff-exports "$dll" | awk -v n="$export_name" '$1 == "Name:" && $2 == n { found = 1 } found && $1 == "RVA:" { print $2; exit }')"
first="$(grep -n "__cdecl $export_name(" "$source_dir/$source" | cut -d: -f1)"
last="$(awk -v first="$first" 'NR > first && /^}/ { print NR; exit }' "$source_dir/$source")"
address="$(printf '0x%X' $((rva + 16)))"
answer="$("$llvm/llvm-symbolizer" --no-inlines --obj="$work/debugger/KorvaneSC.dll" --relative-address "$address")"
function="$(sed -n 1p <<<"$answer")"
location="$(sed -n 2p <<<"$answer")"
line="$(sed -n "s|^/korvane/src/$source:\([0-9]*\):[0-9]*$|\1|p" <<<"$location")"
if [ "$function" != "$export_name" ] || [ -z "$line" ] || [ "$line" -le "$first" ] || [ "$line" -ge "$last" ]; then
    echo "FAIL KorvaneSC.dll (x64) at $address: \"$function\" at \"$location\"," \
         "not $export_name in /korvane/src/$source between lines $first and $last"
    status=1
fi
[ $status -eq 0 ] && echo "$symbols_name.zip: ${#stored[@]} files at their keys;" \
    "KorvaneSC.dll (x64) at $address: $function, $location"
exit $status
