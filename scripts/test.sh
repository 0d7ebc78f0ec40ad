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
# Under emulation the 32-bit build runs the tests shown to pass there: the
# cleaner's, the gauge's, the console's unit tests and the signed release's
# programs. The service, installer, whole-program and desktop tests hang or
# crash under qemu-i386 (not yet explained), so they run on x86-64 only there.
emulated_i686='cleaner_(files|categories|rules)_tests|cleaner_(walker|rules)_planted_links|korvane_sc|gauge_tests|console_unit_tests|signed_release'
for arch in $KORVANE_TEST_ARCHS; do
    if [ "$arch" = i686 ] && [ "$KORVANE_I386" = emulated ]; then
        echo "== Tests under Wine (i686 build, emulated: $emulated_i686)"
        ctest --test-dir "$BUILD_DIR/$arch" -L wine -R "$emulated_i686" --timeout 900 --output-on-failure || status=1
        continue
    fi
    echo "== Tests under Wine ($arch build)"
    ctest --test-dir "$BUILD_DIR/$arch" -L wine --output-on-failure || status=1
done
exit $status
