#!/usr/bin/env bash
# Runs the Windows build's tests (build-win/, from scripts/build-windows.sh) under wine: in
# private namespaces with an X server of their own, a wine prefix of the build's own, and one
# persistent wineserver started first (without it every test waits for wineserver to linger).
# Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${ARDYX_WIN_BUILD:-build-win}"
deps="${ARDYX_WIN_DEPS:-/var/cache/ardyx/win-deps-v1}"

if [ "${1:-}" != "--inside" ]; then
  [ -f "$build/CTestTestfile.cmake" ] ||
    { echo "no Windows build in $build: run scripts/build-windows.sh" >&2; exit 1; }
  # Everything wine starts lives and ends inside these namespaces.
  exec unshare --net --pid --fork --mount-proc --kill-child bash "$0" --inside "$@"
fi
shift

export WINEPREFIX="$PWD/$build/wineprefix"
mkdir -p "$WINEPREFIX"
export WINEDEBUG=-all
# No Mono or Gecko installers on the first start of the prefix, and no debugger that waits
# forever on a crashing test: the crash ends the test at once.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# The DLLs the test programs load (tcl86.dll, tk86.dll, zlib1.dll); wine maps the host's root
# as Z:.
export WINEPATH="Z:${deps//\//\\}\\bin"

# An X server of our own: Xvfb picks a free display and tells us which.
display_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$display_file")"
rm -f "$display_file"

# A notification area: wine docks the icons of Shell_NotifyIconW in trayer's (without one it
# shows a "Wine System Tray" window of its own). trayer now and then fails on a display that has
# just come up; it is started again until its panel is there.
trayer_pid=""
for _ in $(seq 50); do
  if [ -z "$trayer_pid" ] || ! kill -0 "$trayer_pid" 2>/dev/null; then
    trayer --edge top --align right --widthtype request --height 32 --transparent false \
      > /dev/null 2>&1 &
    trayer_pid=$!
  fi
  xwininfo -name panel > /dev/null 2>&1 && break
  sleep 0.2
done

cleanup() {
  wineserver -k 2>/dev/null || true
  [ -z "$trayer_pid" ] || kill "$trayer_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

wineserver -p
wineboot -i > /dev/null 2>&1 || true
# The scan tests walk the user's folders, which a new prefix links to the host's home.
bash scripts/wine-sandbox.sh "$WINEPREFIX"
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
