#!/bin/bash
# The main job: builds everything, then in the sandbox installs the service,
# shows that it runs (its state and its log) and removes it again.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

run() { "$REPO_ROOT/scripts/wine-run" "$SANDBOX" "$RUNTIME_BUILD/bin" "$@"; }
service_state() { (cd "$WINEPREFIX/drive_c" && "$KORVANE_WINE" sc query KorvaneSrv 2>&1 | tr -d '\r'); }
log="$WINEPREFIX/drive_c/qm/KorvaneSrv.log"
mkdir -p "$(dirname "$log")"
rm -f "$log"

echo "== Deliverables (32-bit) in $SHIPPED_BUILD/bin"
ls -l "$SHIPPED_BUILD/bin/KorvaneSrv.exe" "$SHIPPED_BUILD/bin/KorvaneSC.dll" "$SHIPPED_BUILD/bin/KVMeterRes.dll"
echo
echo "== KorvaneSrv.exe -install"
run KorvaneSrv.exe -install
sleep 2
echo "== sc query KorvaneSrv"
service_state
echo "== C:\\qm\\KorvaneSrv.log"
tr -d '\r' < "$log"
echo "== KorvaneSrv.exe -remove"
run KorvaneSrv.exe -remove | tr -d '\r'
echo "== sc query KorvaneSrv (after removal)"
service_state || true

echo
echo "== KorvaneSC.dll: junk seeded in C:\\Windows\\Temp and the user's Temp folder"
temp="$WINEPREFIX/drive_c/windows/temp"
user_temp="$WINEPREFIX/drive_c/users/$(id -un)/Temp"
mkdir -p "$temp/setup-logs" "$user_temp"
head -c 150000 /dev/zero > "$temp/setup-logs/install.log"
head -c 2500 /dev/zero > "$user_temp/download.part"
run cleaner_demo.exe | tr -d '\r'

echo
echo "== KVMeterRes.dll: the gauge frame for a few percentages"
run gauge_demo.exe | tr -d '\r'
echo "(all twenty frames side by side: ./scripts/render-gauge.sh writes build/gauge-contact-sheet.png)"
