# Sourced after setup.sh, with x11-apps and imagemagick installed:
# take_tune_screenshot FILE [--scan-only] photographs KorvaneTune on the run's
# virtual display after it has scanned and cleaned the junk in the sandbox, or
# only scanned it.
take_tune_screenshot() {
    local out="$1" rectangle="$WINEPREFIX/drive_c/tune-shot.txt" scene left top width height
    rm -f "$rectangle" "$rectangle.done"
    "$REPO_ROOT/scripts/wine-run" "$SANDBOX" "$RUNTIME_BUILD/bin" screenshot_scene.exe 'C:\tune-shot.txt' "${@:2}" &
    scene=$!
    for _ in $(seq 900); do
        [ -s "$rectangle" ] && break
        sleep 0.1
    done
    read -r left top width height <"$rectangle"
    xwd -root -display "$KORVANE_DISPLAY" -silent | convert xwd:- -crop "${width}x${height}+${left}+${top}" +repage "$out"
    touch "$rectangle.done"
    wait "$scene"
    rm -f "$rectangle" "$rectangle.done"
}
