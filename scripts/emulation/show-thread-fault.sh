#!/bin/bash
# Shows why 32-bit Windows programs with threads running at once crash under
# the emulation of scripts/emulate-i386.sh (qemu-i386 7.2): qemu keeps the
# thread-local GDT entries (set_thread_area) in one table for all threads of
# a process, where the kernel keeps them per thread. Wine's 32-bit loader
# points %fs at each thread's TEB through such an entry and loads %fs again
# on every call into Wine, so a thread soon runs with another thread's TEB.
#   1. shared_tls_entry.c, a plain i386 Linux program (no Wine): four threads
#      point one entry at a block each; under qemu-i386 three of them read
#      another's block through it (on a kernel, none can).
#   2. two_threads.c, a Win32 program with nothing of ours: two threads making
#      events crash the 32-bit process in a throwaway sandbox; the same source
#      built for x64 runs to its end there.
# Usage: show-thread-fault.sh BUILD_DIR
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(realpath -m "$1")"
work="$build/thread-fault"
if [ -z "${KORVANE_I386:-}" ]; then
    exec "$here/../emulate-i386.sh" "$build" "$0" "$@"
fi
[ "$KORVANE_I386" = emulated ] || { echo "show-thread-fault: 32-bit code is $KORVANE_I386 here, not emulated"; exit 1; }
mkdir -p "$work"
gcc -m32 -O1 -fno-pic -no-pie -nostdlib -nostartfiles -Wl,-z,noexecstack -o "$work/shared_tls_entry" \
    "$here/shared_tls_entry.c" /lib/i386-linux-gnu/libc.so.6 -Wl,-dynamic-linker,/lib/ld-linux.so.2
i686-w64-mingw32-gcc -O2 -o "$work/two_threads.exe" "$here/two_threads.c"
x86_64-w64-mingw32-gcc -O2 -o "$work/two_threads_x64.exe" "$here/two_threads.c"

echo "== 1. One thread-local GDT entry, four threads (qemu-i386, no Wine)"
"$work/shared_tls_entry"
echo "== 2. Two threads of a Win32 program, in a throwaway sandbox"
"$here/../sandbox.sh" create "$work/sandbox" >/dev/null
"$here/../sandbox.sh" start "$work/sandbox"
for program in two_threads.exe two_threads_x64.exe; do
    echo "-- $program"
    timeout -k 5 120 "$here/../wine-run" "$work/sandbox" "$work" "$program" 2>&1 | tail -3
    echo "   exit status ${PIPESTATUS[0]}"
done
"$here/../sandbox.sh" stop "$work/sandbox"
