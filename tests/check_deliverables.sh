#!/bin/bash
# Checks built deliverables as files: the expected PE architecture, and
# imports from Windows system DLLs only (the runtimes are linked in).
# Usage: check_deliverables.sh ARCH FILE...
set -uo pipefail
arch="$1"
shift
objdump=${arch}-w64-mingw32-objdump
case "$arch" in
    i686) format=pei-i386 ;;
    x86_64) format=pei-x86-64 ;;
    *) echo "unknown architecture $arch" >&2; exit 2 ;;
esac
system_dlls='^(ntdll|kernel32|advapi32|user32|gdi32|comctl32|shell32|shlwapi|msvcrt|ole32|oleaut32|windowscodecs|msi)\.dll$'
status=0
for file in "$@"; do
    if ! "$objdump" -f "$file" | grep -q "file format $format"; then
        echo "FAIL $file: not $format"
        status=1
    fi
    while read -r dll; do
        if ! [[ "${dll,,}" =~ $system_dlls ]]; then
            echo "FAIL $file imports $dll"
            status=1
        fi
    done < <("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
    echo "$file: $("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')"
done
exit $status
