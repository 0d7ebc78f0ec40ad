#!/bin/bash
# Checks that a DLL exports exactly the given names, undecorated.
# (Ordinals are checked under Wine, through GetProcAddress.)
# Usage: check_exports.sh ARCH FILE NAME...
set -uo pipefail
arch="$1"
file="$2"
shift 2
actual="$("${arch}-w64-mingw32-objdump" -p "$file" | awk '
    /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
    names && /^[ \t]*\[/ { print $NF; next }
    names { names = 0 }' | sort)"
expected="$(printf '%s\n' "$@" | sort)"
if [ "$actual" != "$expected" ]; then
    echo "FAIL $file exports: $(echo $actual); expected: $(echo $expected)"
    exit 1
fi
echo "$file exports: $(echo $actual)"
