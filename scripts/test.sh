#!/bin/bash
# Builds everything and runs every test: checks of the shipped 32-bit files on
# the host, then the unit and whole-program tests under Wine in the sandbox.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

status=0
echo "== Checks of the shipped files"
ctest --test-dir "$SHIPPED_BUILD" -L host --output-on-failure || status=1
echo "== Tests under Wine ($KORVANE_RUNTIME_ARCH build)"
ctest --test-dir "$RUNTIME_BUILD" -L wine --output-on-failure || status=1
exit $status
