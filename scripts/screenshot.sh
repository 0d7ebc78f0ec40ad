#!/bin/bash
# Photographs KorvaneTune after a scan of seeded junk and a gamer's
# applications in the sandbox (build/korvane-tune-scan.png), then after a scan
# and a clean of them (build/korvane-tune.png); the README shows copies of both
# in docs/.
set -euo pipefail
export KORVANE_EXTRA_PACKAGES="x11-apps imagemagick"
. "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
. "$REPO_ROOT/scripts/seed-junk.sh"
. "$REPO_ROOT/scripts/tune-screenshot.sh"
seed_junk
seed_gamer_machine >/dev/null
take_tune_screenshot "$BUILD_DIR/korvane-tune-scan.png" --scan-only
take_tune_screenshot "$BUILD_DIR/korvane-tune.png"
cp "$BUILD_DIR/korvane-tune-scan.png" "$BUILD_DIR/korvane-tune.png" "$REPO_ROOT/docs/"
echo "Screenshots: build/korvane-tune-scan.png, build/korvane-tune.png (the README's copies in docs/)"
