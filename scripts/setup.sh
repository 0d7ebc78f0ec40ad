#!/bin/bash
# Sourced by demo.sh and test.sh (as root on Debian 12): installs what the
# build needs where missing, builds, and makes a fresh Wine sandbox.
# Sets BUILD_DIR, SHIPPED_BUILD (the 32-bit deliverables) and RUNTIME_BUILD
# (the build whose programs this host can run under Wine). KORVANE_BUILD_TARGET,
# when set, builds only that target.
set -euo pipefail

REPO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$REPO_ROOT/build"
SANDBOX="$BUILD_DIR/sandbox"

install_missing_packages() {
    local wanted=(mingw-w64 wine wine32:i386 wine64 cmake make googletest)
    local missing=()
    for pkg in "${wanted[@]}"; do
        dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "== Installing: ${missing[*]}"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

build_for() {
    local arch="$1"
    cmake -S "$REPO_ROOT" -B "$BUILD_DIR/$arch" \
        -DCMAKE_TOOLCHAIN_FILE="$REPO_ROOT/cmake/mingw-$arch.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DKORVANE_SANDBOX="$SANDBOX" >/dev/null
    cmake --build "$BUILD_DIR/$arch" -j "$(nproc)" ${KORVANE_BUILD_TARGET:+--target "$KORVANE_BUILD_TARGET"} >/dev/null
}

install_missing_packages
. "$REPO_ROOT/scripts/sandbox-env.sh" "$SANDBOX"
echo "== Building (programs run here as $KORVANE_RUNTIME_ARCH)"
SHIPPED_BUILD="$BUILD_DIR/i686"
RUNTIME_BUILD="$BUILD_DIR/$KORVANE_RUNTIME_ARCH"
build_for i686
[ "$RUNTIME_BUILD" = "$SHIPPED_BUILD" ] || build_for "$KORVANE_RUNTIME_ARCH"
echo "== Making the Wine sandbox in $SANDBOX"
"$REPO_ROOT/scripts/sandbox.sh" create "$SANDBOX"
"$REPO_ROOT/scripts/sandbox.sh" start "$SANDBOX"
trap '"$REPO_ROOT/scripts/sandbox.sh" stop "$SANDBOX"' EXIT
