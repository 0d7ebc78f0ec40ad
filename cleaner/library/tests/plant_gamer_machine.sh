#!/bin/bash
# Seeds a gamer's machine in the sandbox (scripts/seed-junk.sh, as the demo
# does), then runs the given test program with the Firefox profile's random
# name in KORVANE_FIREFOX_PROFILE; removes what it seeded afterwards.
# Usage: plant_gamer_machine.sh SANDBOX_DIR BIN_DIR PROGRAM.exe [ARGS...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/../../../scripts/sandbox-env.sh" "$1"
. "$here/../../../scripts/seed-junk.sh"
drive_c="$WINEPREFIX/drive_c"
user="$(id -un)"
seeded=("Games" "users/$user/AppData/Local/Google" "users/$user/AppData/Local/Microsoft/Edge"
        "users/$user/AppData/Local/Mozilla" "users/$user/AppData/Roaming/Mozilla" "users/$user/AppData/Local/NVIDIA"
        "users/$user/AppData/Local/D3DSCache" "users/$user/AppData/Roaming/discord" "users/$user/AppData/Local/CrashDumps"
        "users/$user/Saved Games/SpaceGame" "users/$user/Documents/race-notes.docx" "windows/Minidump" "NVIDIA" '$Recycle.Bin')
remove_seeded() {
    for path in "${seeded[@]}"; do rm -rf "${drive_c:?}/$path"; done
    (cd "$drive_c" && "$KORVANE_WINE" reg delete 'HKCU\Software\Valve' /f >/dev/null 2>&1) || true
}
remove_seeded
KORVANE_FIREFOX_PROFILE="$(seed_gamer_machine)"
export KORVANE_FIREFOX_PROFILE
status=0
"$here/../../../scripts/wine-run" "$@" || status=$?
remove_seeded
exit $status
