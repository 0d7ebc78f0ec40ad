#!/bin/bash
# Runs the Recycle Bin entry over generated bins in the sandbox, for series
# longer than the one CTest runs. A failure prints its seed and a shortened bin.
# Usage: generated-recycle-bins.sh FIRST_SEED COUNT [SANDBOX_DIR [BIN_DIR]]
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seed="${1:?first seed}"
count="${2:?how many bins}"
sandbox="${3:-$repo/build/sandbox}"
bin="${4:-$repo/build/x86_64/bin}"
KORVANE_GEN_SEED="$seed" KORVANE_GEN_COUNT="$count" exec "$repo/scripts/wine-run" "$sandbox" "$bin" \
    generated_recycle_bins_tests.exe
