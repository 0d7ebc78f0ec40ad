#!/bin/bash
# The main job: builds everything and the release files, then tells the
# system's story in the sandbox: junk seeded and a gamer's applications with
# it, the service running, the applications the cleaning rules find, a scan,
# a clean and a scan again, what a clean must never touch, the gauge, the
# service removed, the release files, and a screenshot of the desktop front end.
set -euo pipefail
export KORVANE_EXTRA_PACKAGES="x11-apps imagemagick"
. "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
# Everything runs from RUNTIME_BUILD: the shipped 32-bit build wherever 32-bit
# code runs, emulated too.
case "$KORVANE_I386" in
    native) echo "== The shipped 32-bit files run here natively" ;;
    emulated) echo "== This kernel runs no 32-bit code: the shipped 32-bit files (service, console and desktop" \
                   "front ends, cleaner and gauge libraries) run under emulation ($("$KORVANE_QEMU" --version | head -1))" ;;
    *) echo "== This machine cannot run 32-bit code: the demo runs the 64-bit build" ;;
esac
. "$REPO_ROOT/scripts/seed-junk.sh"
. "$REPO_ROOT/scripts/tune-screenshot.sh"
"$REPO_ROOT/scripts/make-release.sh" "$BUILD_DIR"
package="$(ls "$BUILD_DIR"/Korvane-*-win.zip)"

c="$WINEPREFIX/drive_c"
user="$(id -un)"  # the name Wine gives the Windows user
profile="$c/users/$user"
run() { "$REPO_ROOT/scripts/wine-run" "$SANDBOX" "$RUNTIME_BUILD/bin" "$@" | tr -d '\r'; }
# The command as typed: arguments with spaces or wildcards in quotes.
korvane() {
    local shown="> korvane" argument
    for argument in "$@"; do
        case "$argument" in *[\ \*]*) shown+=" \"$argument\"" ;; *) shown+=" $argument" ;; esac
    done
    echo "$shown"
    run korvane.exe "$@"
}
section() { echo; echo "== $*"; }
service_state() {
    local state
    state="$( ( (cd "$c" && "$KORVANE_WINE" sc query KorvaneSrv 2>&1) || true) | tr -d '\r' |
        sed -n 's/^ *\(TYPE\|STATE\) *: *\(.*[^ ]\) *$/\1 \2/p' | tr -s ' ' | paste -sd, | sed 's/,/, /')"
    echo "  sc query KorvaneSrv: ${state:-no such service}"
}
echo "Korvane $(basename "$package" -win.zip | cut -d- -f2): the whole system in the Wine sandbox build/sandbox"
echo "(the $KORVANE_RUNTIME_ARCH build; this machine runs: $KORVANE_TEST_ARCHS)"

section "1. Junk seeded in all five categories and a gamer's applications, and what a clean must never touch"
seed_junk
firefox_profile="$(seed_gamer_machine)"
mru_values() {
    local key count=0
    for key in 'Software\Microsoft\Windows\CurrentVersion\Explorer\RecentDocs' \
               'Software\Microsoft\Windows\CurrentVersion\Explorer\RunMRU' \
               'Software\Microsoft\Windows\CurrentVersion\Explorer\ComDlg32\OpenSaveMRU\sav' \
               'Software\Microsoft\Internet Explorer\TypedURLs'; do
        count=$((count + $( (cd "$c" && "$KORVANE_WINE" reg query "HKCU\\$key" 2>/dev/null) | grep -c REG_SZ || true)))
    done
    echo "$count"
}
# Personal files outside the junk, with a link to them inside the temporary folder.
mkdir -p "$profile/Documents/Personal"
echo "holiday" >"$profile/Documents/Personal/holiday.jpg"
echo "slot 1" >"$profile/Documents/Personal/savegame.sav"
link="$profile/Temp/Personal (link)"
ln -s ../Documents/Personal "$link"
# A running program holding a log in the temporary folder open.
holder_input="$SANDBOX/hold_file.fifo"
rm -f "$holder_input"
mkfifo "$holder_input"
run hold_file.exe "C:\\users\\$user\\Temp\\game-session.log" <"$holder_input" >/dev/null &
holder=$!
exec 7>"$holder_input"
for _ in $(seq 50); do [ -s "$profile/Temp/game-session.log" ] && break; sleep 0.1; done
echo "  temporary folders: nested folders, a read-only and a hidden file; Explorer cache, error report,"
echo "  debug and log folders, C:\\Windows\\MEMORY.DMP; cookies; Chrome, Firefox and Windows caches;"
echo "  recent items and Downloaded Program Files; $(mru_values) MRU and typed-URL values and a history container"
echo "  the temporary junk dates from last month; Temp\\setup-running\\unpacked.dll was written just now, as a"
echo "  running installer's; a minidump in C:\\Windows\\Minidump; an NVIDIA driver package unpacked in C:\\NVIDIA;"
echo "  the user's Recycle Bin: a deleted video (a file) and a deleted mod (a folder), with the bin's desktop.ini"
echo "  must stay: C:\\users\\$user\\Documents\\Personal (holiday.jpg, savegame.sav), linked from Temp\\Personal (link)"
echo "  must stay: Temp\\game-session.log, held open by a running program (hold_file.exe)"
echo "  applications: Chrome (profiles Default and Profile 1), Edge, Firefox (profile $firefox_profile),"
echo "  Steam in C:\\Games\\Steam, found only through its SteamPath registry value (\"c:/games/steam\"),"
echo "  with a second library in C:\\Games\\SteamLibrary, NVIDIA and DirectX shader caches, Discord,"
echo "  a crash dump; must stay: bookmarks, saved passwords, the roaming Firefox profile, Discord's local"
echo "  storage, the game, its saves, workshop content, shader cache and screenshots, the user's documents"

section "2. The service: installed, running, and its log"
log="$c/qm/KorvaneSrv.log"
mkdir -p "$(dirname "$log")"
rm -f "$log"
echo "> KorvaneSrv.exe -install"
run KorvaneSrv.exe -install
sleep 2
service_state
echo "  C:\\qm\\KorvaneSrv.log:"
tr -d '\r' <"$log" | sed 's/^/    /'

section "3. The applications the rules find, scan (every one found, the warned ones marked), clean (with six warned applications chosen), scan again"
korvane apps
korvane scan
korvane clean --yes --apps "NVIDIA Shader Cache *" "DirectX Shader Cache *" "Discord Cache *" "Memory Dumps *" \
    "NVIDIA Driver Installer Files *" "Recycle Bin *" 2>&1 |
    tee "$SANDBOX/clean.txt"
korvane scan

section "4. What the clean left alone"
echo "  personal files behind the link: $(ls "$profile/Documents/Personal" | tr '\n' ' ')(the link itself: $( [ -L "$link" ] && echo kept || echo gone))"
echo "  held open: Temp\\$(ls "$profile/Temp" | grep -x game-session.log), $(stat -c %s "$profile/Temp/game-session.log") bytes"
echo "  C:\\Windows\\MEMORY.DMP and Minidump: $( [ -f "$c/windows/MEMORY.DMP" ] && echo kept || echo gone), $(find "$c/windows/Minidump" -name '*.dmp' | wc -l) minidumps left (Memory Dumps chosen)"
echo "  C:\\NVIDIA: $( [ -d "$c/NVIDIA" ] && echo 'the folder kept' || echo GONE), $(find "$c/NVIDIA" -type f | wc -l) files left below it"
echo "  the Recycle Bin: $(ls -A "$c"/'$Recycle.Bin'/S-1-5-21-* | tr '\n' ' ')(Recycle Bin chosen: desktop.ini stays)"
echo "  Temp\\setup-running\\unpacked.dll: $( [ -f "$profile/Temp/setup-running/unpacked.dll" ] && echo 'kept: written in the last 24 hours' || echo gone)"
echo "  MRU and typed-URL values left in the registry: $(mru_values)"
local_data="$profile/AppData/Local" roaming_data="$profile/AppData/Roaming"
for keeper in "$local_data/Google/Chrome/User Data/Default/Bookmarks" "$local_data/Google/Chrome/User Data/Default/Login Data" \
              "$local_data/Google/Chrome/User Data/Profile 1/Bookmarks" "$roaming_data/Mozilla/Firefox/Profiles/$firefox_profile/places.sqlite" \
              "$roaming_data/discord/Local Storage/leveldb/000003.log" "$c/Games/SteamLibrary/steamapps/common/SpaceGame/SpaceGame.exe" \
              "$c/Games/SteamLibrary/steamapps/workshop/content/570/1234/map.vpk" "$profile/Saved Games/SpaceGame/slot1.sav" \
              "$c/Games/Steam/userdata/4242/760/remote/271590/screenshots/20261216_1.jpg" "$profile/Documents/race-notes.docx"; do
    echo "  ${keeper#"$c/"}: $( [ -f "$keeper" ] && echo kept || echo GONE)"
done
for cache in "$local_data/Google/Chrome/User Data/Profile 1/Cache" "$local_data/Mozilla/Firefox/Profiles/$firefox_profile/cache2" \
             "$c/Games/Steam/appcache/httpcache" "$c/Games/Steam/steamapps/temp" "$c/Games/SteamLibrary/steamapps/temp" \
             "$local_data/NVIDIA/DXCache"; do
    echo "  ${cache#"$c/"}: $(find "$cache" -type f | wc -l) files left"
done
exec 7>&-
wait "$holder" || true
rm -f "$holder_input" "$link"

section "5. The gauge for the share of junk freed"
read -r before after < <(awk '$1 == "Total" { print $2, $3; exit }' "$SANDBOX/clean.txt")
percent=$(( before == 0 ? 0 : (before - after) * 100 / before ))
korvane gauge "$percent" --out 'C:\gauge-freed.png'
cp "$c/gauge-freed.png" "$BUILD_DIR/gauge-freed.png"
run render_gauge_frames.exe --contact-sheet 'C:\gauge-contact-sheet.png'
cp "$c/gauge-contact-sheet.png" "$BUILD_DIR/gauge-contact-sheet.png"
echo "  that frame: build/gauge-freed.png; all twenty frames: build/gauge-contact-sheet.png"

section "6. The service removed"
echo "> KorvaneSrv.exe -remove"
run KorvaneSrv.exe -remove
service_state

section "7. The release files (signed, stripped, symbols apart)"
echo "  ${package#"$REPO_ROOT"/}: $(unzip -Z1 "$package" | grep -v '/$' | sed 's|^[^/]*/||; s|/[^/]*$||' | sort -u | tr '\n' ' ')"
(cd "$BUILD_DIR" && for file in $(awk '{print $2}' SHA256SUMS) SHA256SUMS; do
    echo "  build/$file: $(stat -c %s "$file") bytes"
done)

section "8. The desktop front end, KorvaneTune.exe, after a scan and a clean of fresh junk"
seed_junk
seed_gamer_machine >/dev/null
take_tune_screenshot "$BUILD_DIR/korvane-tune-scan.png" --scan-only
take_tune_screenshot "$BUILD_DIR/korvane-tune.png"
echo "  screenshots: build/korvane-tune-scan.png (after a scan), build/korvane-tune.png (after a scan and a clean)"
