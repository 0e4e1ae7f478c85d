#!/usr/bin/env bash
# Runs the window's geometry and every-page-fits tests of the Windows build (build-win/, from
# scripts/build-windows.sh) under wine at 125, 150 and 200 %: for each, wine's resolution
# (LogPixels in the prefix's registry) is set to 120, 144 or 192 dpi and the X server's screen is
# as many times larger than the 100 % one (1400x900), so that the window opens at the same share
# of it. Each scale runs in private namespaces of its own, in a prefix of its own apart from the
# other tests'. Extra arguments name the percentages to run (default: 125 150 200).
set -euo pipefail
cd "$(dirname "$0")/.."

build="${ARDYX_WIN_BUILD:-build-win}"
deps="${ARDYX_WIN_DEPS:-/var/cache/ardyx/win-deps-v4}"
filter="MainWindowTest.WindowGeometrySidebarAndStyles:MainWindowTest.EveryPageFits*:MainWindowTest.AMoveToAMonitor*"

if [ "${1:-}" != "--inside" ]; then
  [ -f "$build/tests/main_window_test.exe" ] ||
    { echo "no main_window_test.exe in $build/tests: run scripts/build-windows.sh" >&2; exit 1; }
  status=0
  for percent in "${@:-125 150 200}"; do
    for p in $percent; do
      echo "test-windows-scales: $p %"
      unshare --net --pid --fork --mount-proc --kill-child bash "$0" --inside "$p" || status=1
    done
  done
  exit "$status"
fi
percent=$2
case $percent in
  100) dpi=96 scale=1 screen=1400x900x24 ;;
  125) dpi=120 scale=1.25 screen=1750x1125x24 ;;
  150) dpi=144 scale=1.5 screen=2100x1350x24 ;;
  200) dpi=192 scale=2 screen=2800x1800x24 ;;
  *) echo "no scale of $percent %" >&2; exit 2 ;;
esac

source scripts/wine-env.sh
wine_env "$PWD/$build/wineprefix-scales" "$deps"
start_xvfb "$screen"
trap stop_wine_env EXIT
start_prefix
# Both places wine reads the resolution from; a program reads it when it starts.
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f > /dev/null
wine reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' \
  /v LogPixels /t REG_DWORD /d "$dpi" /f > /dev/null
# The first Tk program of a new prefix still races its start.
wine "$build/tests/tk_layer_test.exe" --gtest_list_tests > /dev/null 2>&1 || true
work=$(mktemp -d)
cd "$work"
ARDYX_TEST_UI_SCALE=$scale wine "$OLDPWD/$build/tests/main_window_test.exe" \
  --gtest_filter="$filter"
