#!/bin/bash
# Runs a command where Wine's 32-bit loader works. A kernel that runs i386
# code needs nothing; one that does not (and is Linux 6.7 or later) gets user-
# mode emulation inside a user namespace of the command's own, which changes
# nothing outside it and the build folder:
#   - a private binfmt_misc hands every i386 program to qemu-i386 (flag F);
#   - QEMU_RESERVED_VA reserves the guest's whole address space, so Wine's
#     fixed-address mappings land;
#   - a stand-in for Wine's preloader (emulation/preload_standin.c, built here
#     into BUILD_DIR/emulation) reserves the range Wine needs before its
#     loader runs; WINELOADERNOEXEC keeps the loader from looking for one.
# The command sees KORVANE_I386=native, emulated or none (no 32-bit code here).
# Usage: emulate-i386.sh BUILD_DIR COMMAND [ARGS...]
set -euo pipefail
build_dir="$(realpath -m "$1")"
shift
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
emulation="$build_dir/emulation"

if [ "${KORVANE_I386:-}" = emulated ] || /usr/lib/wine/wine --version >/dev/null 2>&1; then
    export KORVANE_I386="${KORVANE_I386:-native}"
    exec "$@"
fi

# The stand-in, and an empty 64-bit twin under the name ld.so gives $LIB for
# x86-64, so that native processes load it quietly.
build_preloader() {
    mkdir -p "$emulation/lib/i386-linux-gnu" "$emulation/lib/x86_64-linux-gnu"
    gcc -m32 -O2 -nostdlib -shared -fPIC -o "$emulation/lib/i386-linux-gnu/korvane-preload.so" \
        "$here/emulation/preload_standin.c"
    printf 'void korvane_preload_twin(void) {}\n' |
        gcc -O2 -nostdlib -shared -fPIC -x c -o "$emulation/lib/x86_64-linux-gnu/korvane-preload.so" -
}

# Inside the namespace: the private binfmt_misc, then the command.
if [ "${1:-}" = --inside ]; then
    shift
    mkdir -p "$emulation/binfmt"
    mount -t binfmt_misc korvane-binfmt "$emulation/binfmt"
    # i386 ELF executables and shared objects (magic and mask as binfmt_misc reads them).
    printf '%s' ':korvane-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:F' \
        >"$emulation/binfmt/register"
    export KORVANE_I386=emulated QEMU_RESERVED_VA=0xffff0000 WINELOADERNOEXEC=1
    export LD_PRELOAD="$emulation/\$LIB/korvane-preload.so"
    exec "$@"
fi

if [ -x /usr/bin/qemu-i386 ] && build_preloader &&
    unshare --user --map-root-user --mount --fork true 2>/dev/null &&
    unshare --user --map-root-user --mount --fork \
        sh -c 'd=$(mktemp -d) && mount -t binfmt_misc probe "$d" && umount "$d"; s=$?; rmdir "$d"; exit $s' 2>/dev/null; then
    exec unshare --user --map-root-user --mount --fork "$0" "$build_dir" --inside "$@"
fi
echo "emulate-i386: this kernel runs no 32-bit code and cannot emulate it here" \
     "(it needs Linux 6.7 or later and qemu-user): x86-64 only" >&2
export KORVANE_I386=none
exec "$@"
