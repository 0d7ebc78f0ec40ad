#!/bin/bash
# Builds everything, makes the release files, and runs every test: checks of
# both architectures' files and of the release on the host (a second build in
# another folder among them), then the unit, whole-program and installer tests
# under Wine in the sandbox, for each architecture this host can run.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
echo "== Making the release files"
"$REPO_ROOT/scripts/make-release.sh" "$BUILD_DIR"

status=0
for arch in i686 x86_64; do
    echo "== Checks of the $arch files"
    ctest --test-dir "$BUILD_DIR/$arch" -L host --output-on-failure || status=1
done
for arch in $KORVANE_TEST_ARCHS; do
    if [ "$arch" = i686 ] && [ "$KORVANE_I386" = emulated ]; then
        # Emulated, a 32-bit process whose threads run at once crashes (qemu's
        # fault: scripts/emulation/show-thread-fault.sh): the tests that need
        # that are labelled so, and run on x86-64 and native i386 only.
        echo "== Tests under Wine (i686 build, emulated: all but those labelled threads_crash_under_qemu)"
        ctest --test-dir "$BUILD_DIR/$arch" -L wine -LE threads_crash_under_qemu --timeout 900 \
            --output-on-failure || status=1
        continue
    fi
    echo "== Tests under Wine ($arch build)"
    ctest --test-dir "$BUILD_DIR/$arch" -L wine --output-on-failure || status=1
done
exit $status
