#!/bin/bash
# Builds front ends of one architecture against the unpacked release zip, as
# their developers would:
# - each public header compiled alone in C89, C11, C++98 and C++20 with
#   -Wall -Wextra -Werror, by the GNU compiler and by clang in MSVC mode;
# - consumer.c compiled by clang in MSVC mode and linked by lld-link with no
#   Microsoft library (/SAFESEH on x86), against the zip's import libraries;
# - the CMake project cmake_consumer, with the mingw toolchain file and
#   find_package(Korvane) pointed at the zip: consumer.c as C++ and the
#   guide's example, by the GNU compiler.
# Given a sandbox, then runs the programs there under Wine, each on a fresh
# copy of the fixture consumer.c expects.
# Usage: check_consumers.sh REPO RELEASE_DIR VERSION x86|x64 WORK_DIR [SANDBOX]
set -euo pipefail
repo="$1" release="$2" version="$3" arch="$4" work="$5" sandbox="${6:-}"
here="$repo/package/tests"
case "$arch" in
    x86) triple=i686 machine=i386 safeseh=/safeseh ;;
    x64) triple=x86_64 machine=i386:x86-64 safeseh= ;;
    *) echo "check_consumers: unknown architecture $arch" >&2; exit 2 ;;
esac
msvc=(clang --target="$triple-pc-windows-msvc" -Wall -Wextra -Werror)
gnu_c=("$triple-w64-mingw32-gcc" -Wall -Wextra -Werror)
gnu_cxx=("$triple-w64-mingw32-g++" -Wall -Wextra -Werror)

rm -rf "$work"
mkdir -p "$work/msvc"
unzip -q "$release/Korvane-$version-win.zip" -d "$work/unpacked"
root="$work/unpacked/Korvane-$version-win"

status=0
for header in korvane_sc.h kv_meter_res.h; do
    printf '#include <%s>\n' "$header" >"$work/alone.c"
    for compiler in msvc gnu; do
        for standard in c89 c11 c++98 c++20; do
            if [[ $standard == c++* ]]; then
                [ $compiler = msvc ] && command=("${msvc[@]}" -x c++) || command=("${gnu_cxx[@]}" -x c++)
            else
                [ $compiler = msvc ] && command=("${msvc[@]}") || command=("${gnu_c[@]}")
            fi
            if ! "${command[@]}" -std=$standard -fsyntax-only -I "$root/include" "$work/alone.c"; then
                echo "FAIL $header alone, $standard, $compiler"
                status=1
            fi
        done
    done
done

echo "== consumer.c by clang in MSVC mode and lld-link"
sed 's/@[0-9]*$//' "$here/kernel32.def" >"$work/kernel32-x64.def"
[ $arch = x86 ] && kernel32_def="$here/kernel32.def" || kernel32_def="$work/kernel32-x64.def"
llvm-dlltool -m $machine -k -d "$kernel32_def" -l "$work/kernel32.lib"
"${msvc[@]}" -O1 -I "$root/include" -c "$here/consumer.c" -o "$work/consumer.obj"
lld-link /nologo /entry:ConsumerStart /subsystem:console /nodefaultlib $safeseh "$work/consumer.obj" \
    "$root/lib/$arch/KorvaneSC.lib" "$root/lib/$arch/KVMeterRes.lib" "$work/kernel32.lib" \
    /out:"$work/msvc/consumer-msvc.exe"
cp "$root/bin/$arch/KorvaneSC.dll" "$root/bin/$arch/KVMeterRes.dll" "$work/msvc/"

echo "== cmake_consumer with find_package(Korvane)"
cmake -S "$here/cmake_consumer" -B "$work/cmake" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-$triple.cmake" \
    -DCMAKE_PREFIX_PATH="$root" -DKORVANE_CONSUMER="$here/consumer.c" \
    -DKORVANE_EXAMPLE="$root/example/scan_with_progress.c" >"$work/cmake.log" ||
    { cat "$work/cmake.log"; exit 1; }
cmake --build "$work/cmake" >>"$work/cmake.log" || { cat "$work/cmake.log"; exit 1; }
for dll in KorvaneSC.dll KVMeterRes.dll; do
    cmp -s "$work/cmake/$dll" "$root/bin/$arch/$dll" ||
        { echo "FAIL the CMake build did not put the zip's $arch $dll beside its programs"; status=1; }
done
[ -z "$sandbox" ] && exit $status

# C:\korvane-consumer: a rule file with one entry and one malformed line, and
# 1,024 bytes of junk it names beside a file it leaves.
plant_fixture() {
    local fixture="$sandbox/prefix/drive_c/korvane-consumer"
    rm -rf "$fixture"
    mkdir -p "$fixture/junk"
    printf '%s\r\n' '[Consumer Junk *]' 'DetectFile=C:\korvane-consumer\junk' \
        'FileKey1=C:\korvane-consumer\junk|*.tmp' 'FileKey2=C:\korvane-consumer\junk' >"$fixture/rules.ini"
    truncate -s 1000 "$fixture/junk/a.tmp"
    truncate -s 24 "$fixture/junk/b.tmp"
    truncate -s 7 "$fixture/junk/keep.txt"
}
run() {
    echo "== $2 ${3:-}"
    plant_fixture
    "$repo/scripts/wine-run" "$sandbox" "$1" "$2" ${3:-} | tr -d '\r' | tee "$work/output" || status=1
}
for program in "$work/msvc:consumer-msvc.exe" "$work/cmake:consumer-gnu.exe"; do
    run "${program%%:*}" "${program##*:}"
    [ -f "$sandbox/prefix/drive_c/korvane-consumer/junk/keep.txt" ] || { echo "FAIL keep.txt was deleted"; status=1; }
done
run "$work/cmake" scan_with_progress.exe 1
grep -q '^  0 items, 0 bytes so far$' "$work/output" || { echo "FAIL the example showed no progress"; status=1; }
grep -q '^Cancelled: ' "$work/output" || { echo "FAIL the example did not cancel"; status=1; }
rm -rf "$sandbox/prefix/drive_c/korvane-consumer"
exit $status
