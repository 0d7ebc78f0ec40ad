#!/bin/bash
# The Wine sandbox every Windows program of this project runs in.
#   sandbox.sh create DIR   make a fresh prefix in DIR/prefix, made safe
#   sandbox.sh verify DIR   fail unless nothing in the prefix leads out of it
#   sandbox.sh start DIR    keep the prefix's wineserver alive for this run
#   sandbox.sh stop DIR     shut the prefix down
set -euo pipefail
cmd="$1"
. "$(dirname "${BASH_SOURCE[0]}")/sandbox-env.sh" "$2"

# Links Wine is allowed to keep: the C: drive itself and serial-port devices.
allowed_link() {
    case "$1" in
        "$WINEPREFIX/dosdevices/c:") [ "$(readlink "$1")" = "../drive_c" ] ;;
        "$WINEPREFIX"/dosdevices/com[0-9]*) [[ "$(readlink "$1")" == /dev/* ]] ;;
        *) return 1 ;;
    esac
}

verify() {
    local bad=0 link
    while IFS= read -r -d '' link; do
        if ! allowed_link "$link"; then
            echo "sandbox: link leads out of the prefix: $link -> $(readlink "$link")" >&2
            bad=1
        fi
    done < <(find "$WINEPREFIX" -type l -print0)
    return $bad
}

# A resident Windows process keeps the prefix's system processes up for the
# whole run. Started here, they hold no test's output pipe open (CTest waits
# for those to close), and they are not restarted for every program.
start() {
    verify
    wineserver -p </dev/null >/dev/null 2>&1
    local fifo="$SANDBOX_DIR/resident.fifo"
    rm -f "$fifo"
    mkfifo "$fifo"
    (cd "$WINEPREFIX/drive_c" && exec "$KORVANE_WINE" 'C:\windows\system32\cmd.exe' /q /k <"$fifo" >/dev/null 2>&1) &
    sleep infinity >"$fifo" 2>/dev/null </dev/null &
    echo $! >"$SANDBOX_DIR/resident.pid"
    # Wait until the system processes are up.
    (cd "$WINEPREFIX/drive_c" && "$KORVANE_WINE" 'C:\windows\system32\cmd.exe' /c exit </dev/null >/dev/null 2>&1)
    # On a display, the desktop process too: started by the first program
    # that uses windows, it would otherwise hold that test's output open.
    if [ -n "${DISPLAY:-}" ]; then
        (cd "$WINEPREFIX/drive_c" && "$KORVANE_WINE" rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1)
    fi
}

stop() {
    [ -d "$WINEPREFIX" ] || return 0
    if [ -f "$SANDBOX_DIR/resident.pid" ]; then
        kill "$(cat "$SANDBOX_DIR/resident.pid")" 2>/dev/null || true
        rm -f "$SANDBOX_DIR/resident.pid"
    fi
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
}

create() {
    stop
    rm -rf "$SANDBOX_DIR"
    mkdir -p "$HOME" "$WINEPREFIX"
    "$KORVANE_WINE" wineboot -i >/dev/null 2>&1 || true
    # Desktop integration off for good, not only while our variables are set.
    "$KORVANE_WINE" reg add 'HKCU\Software\Wine\DllOverrides' /v winemenubuilder.exe /d "" /f >/dev/null
    # Names starting with a dot are ordinary names on Windows, not hidden ones.
    "$KORVANE_WINE" reg add 'HKCU\Software\Wine' /v ShowDotFiles /d Y /f >/dev/null
    wineserver -w
    [ -f "$WINEPREFIX/system.reg" ] || { echo "sandbox: wineboot failed" >&2; exit 1; }
    rm -f "$WINEPREFIX/dosdevices/z:"
    # Replace every folder link under drive_c (Desktop, Documents, ...) by a
    # real empty folder: deleting through a link would reach the host.
    local link
    while IFS= read -r -d '' link; do
        rm -f "$link"
        mkdir -p "$link"
    done < <(find "$WINEPREFIX/drive_c" -type l -print0)
    verify
    touch "$SANDBOX_DIR/.made-by-korvane"
}

case "$cmd" in
    create) create ;;
    verify) verify ;;
    start)  start ;;
    stop)   stop ;;
    *) echo "usage: $0 create|verify|start|stop DIR" >&2; exit 2 ;;
esac
