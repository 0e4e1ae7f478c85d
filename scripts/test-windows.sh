#!/usr/bin/env bash
# Runs the Windows build's tests (build-win/, from scripts/build-windows.sh) under wine: in
# private namespaces with an X server of their own, a wine prefix of the build's own, and one
# persistent wineserver started first (without it every test waits for wineserver to linger).
# Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${ARDYX_WIN_BUILD:-build-win}"
deps="${ARDYX_WIN_DEPS:-/var/cache/ardyx/win-deps-v4}"

if [ "${1:-}" != "--inside" ]; then
  [ -f "$build/CTestTestfile.cmake" ] ||
    { echo "no Windows build in $build: run scripts/build-windows.sh" >&2; exit 1; }
  # Everything wine starts lives and ends inside these namespaces.
  exec unshare --net --pid --fork --mount-proc --kill-child bash "$0" --inside "$@"
fi
shift

source scripts/wine-env.sh
wine_env "$PWD/$build/wineprefix" "$deps"
start_xvfb 1400x900x24
# The tray tests need a notification area.
start_trayer
trap stop_wine_env EXIT

# The scan tests walk the user's folders, which a new prefix links to the host's home.
start_prefix
# The first programs of a new prefix still race its start (services, the desktop window): one
# console program and one Tk program run to the end before the tests start.
wine cmd /c exit > /dev/null 2>&1 || true
wine "$build/tests/tk_layer_test.exe" --gtest_list_tests > /dev/null 2>&1 || true

if ctest --test-dir "$build" -j 6 --output-on-failure --timeout 300 "$@"; then
  exit 0
fi
# A test that failed is run once more, alone, with wine's own error messages shown. One that
# passes then failed only because wine did (a start that exited before the program ran); it is
# named here so that it is seen. One that fails again fails the run.
echo "test-windows: running the failed tests once more, one at a time" >&2
WINEDEBUG=err+all ctest --test-dir "$build" --rerun-failed --output-on-failure --timeout 300
echo "test-windows: the failed tests above passed when run again (wine start failures)" >&2
