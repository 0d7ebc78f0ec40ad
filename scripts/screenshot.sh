#!/bin/bash
# Photographs KorvaneTune after a scan and a clean of seeded junk and a
# gamer's applications in the sandbox: build/korvane-tune.png, and the copy the README shows,
# docs/korvane-tune.png.
set -euo pipefail
export KORVANE_EXTRA_PACKAGES="x11-apps imagemagick"
. "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
. "$REPO_ROOT/scripts/seed-junk.sh"
. "$REPO_ROOT/scripts/tune-screenshot.sh"
seed_junk
seed_gamer_machine >/dev/null
take_tune_screenshot "$BUILD_DIR/korvane-tune.png"
cp "$BUILD_DIR/korvane-tune.png" "$REPO_ROOT/docs/korvane-tune.png"
echo "Screenshot: build/korvane-tune.png (the README's copy: docs/korvane-tune.png)"
