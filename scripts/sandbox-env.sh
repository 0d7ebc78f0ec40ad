# Sourced: points every Wine call of this shell at the project's sandbox.
# Usage: . sandbox-env.sh SANDBOX_DIR
SANDBOX_DIR="$(realpath -m "$1")"
export WINEPREFIX="$SANDBOX_DIR/prefix"
# Wine links profile folders to $HOME: give it an empty folder of ours.
export HOME="$SANDBOX_DIR/home"
export WINEDEBUG=-all
# No .NET/browser installers, no menus or file associations on the host.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"

# 32-bit Windows programs need a kernel that runs 32-bit code (Wine's i386
# loader). Where it cannot, the programs run as their x86_64 build under wine64.
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
    export KORVANE_RUNTIME_ARCH=i686
    KORVANE_WINE=/usr/lib/wine/wine
else
    export KORVANE_RUNTIME_ARCH=x86_64
    KORVANE_WINE=/usr/lib/wine/wine64
    export WINELOADER=$KORVANE_WINE
fi
export KORVANE_WINE
