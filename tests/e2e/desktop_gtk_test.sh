#!/usr/bin/env bash
# The GTK desktop services (clipboard, default handlers, file dialog) on a private X server, in a network
# namespace of their own.
set -euo pipefail
build_dir=${MORVANE_BUILD_DIR:?MORVANE_BUILD_DIR must name the build folder}
tests="$build_dir/tests_shell"
[ -x "$tests" ] || { echo "FAIL: $tests is not built"; exit 1; }
# As root a plain network namespace; otherwise one inside a user namespace of our own (as shell_lib.sh does).
unshare=(unshare -n)
[ "$(id -u)" -eq 0 ] || unshare=(unshare -r -n)
exec env MORVANE_DESKTOP_TESTS=1 "${unshare[@]}" xvfb-run -a -n $((100 + RANDOM % 800)) \
    -s "-screen 0 1280x800x24 -nolisten tcp" "$tests" --gtest_filter='DesktopGtk.*'
