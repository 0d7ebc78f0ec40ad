#!/bin/bash
# Renders the gauge's twenty frames into gauge/frames (the files KVMeterRes.dll
# carries) and a contact sheet of all of them into build/gauge-contact-sheet.png.
set -euo pipefail
export KORVANE_BUILD_TARGET=render_gauge_frames
. "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

out="$WINEPREFIX/drive_c/gauge-render"
rm -rf "$out"
mkdir -p "$out"
run() { "$REPO_ROOT/scripts/wine-run" "$SANDBOX" "$RUNTIME_BUILD/bin" "$@"; }
run render_gauge_frames.exe 'C:\gauge-render'
run render_gauge_frames.exe --contact-sheet 'C:\gauge-render\contact-sheet.png'
cp "$out"/1[01][0-9].png "$out"/120.png "$REPO_ROOT/gauge/frames/"
cp "$out/contact-sheet.png" "$BUILD_DIR/gauge-contact-sheet.png"
echo "Frames in gauge/frames; contact sheet in build/gauge-contact-sheet.png"
