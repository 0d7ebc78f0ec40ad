#!/bin/bash
# Builds both architectures and writes the release files into build/: the zip
# of both architectures, the symbols zip, the 32-bit installer and SHA256SUMS
# (see make-release.sh, also for signing with the vendor's certificate).
set -euo pipefail
export KORVANE_NO_SANDBOX=1
. "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
"$REPO_ROOT/scripts/make-release.sh" "$BUILD_DIR"
(cd "$BUILD_DIR" && ls -l Korvane-*-win.zip Korvane-*-symbols.zip Korvane-*-x86.msi SHA256SUMS)
