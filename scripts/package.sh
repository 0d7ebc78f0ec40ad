#!/bin/bash
# Builds both architectures and writes the release package
# build/Korvane-<version>-win.zip (cmake --install of each build through CPack).
set -euo pipefail
export KORVANE_NO_SANDBOX=1
. "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
cpack --config "$SHIPPED_BUILD/CPackConfig.cmake" -B "$BUILD_DIR" >/dev/null
ls "$BUILD_DIR"/Korvane-*-win.zip
