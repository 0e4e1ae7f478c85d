#!/usr/bin/env bash
# Starts the program under a virtual X server (Xvfb), waits for its window, optionally clicks
# through the sidebar to a page, and saves a PNG of the screen.
#
#   bash scripts/screenshot.sh [OUT.png] [PAGE]
#
# OUT defaults to docs/screenshot.png; PAGE is one of quick (default), custom, full,
# quarantine, logs, about, settings. The program runs in a scratch working directory with its
# own TMPDIR, so the log and cache files of a real run are left alone. It builds
# build/norvek_antivirus first when it is missing. Note: the program ends any other running
# norvek_antivirus.
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-docs/screenshot.png}
page=${2:-quick}
build=${ARDYX_BUILD_DIR:-build}
case $page in
  quick) index=0 ;; custom) index=1 ;; full) index=2 ;; quarantine) index=3 ;;
  logs) index=4 ;; about) index=5 ;; settings) index=6 ;;
  *) echo "unknown page: $page" >&2; exit 2 ;;
esac

if [ ! -x "$build/norvek_antivirus" ]; then
  bash scripts/install-deps.sh
  cmake -S . -B "$build" -G Ninja
  cmake --build "$build" --target norvek_antivirus
fi

mkdir -p "$(dirname "$out")"
export ARDYX_SHOT_PROGRAM=$(realpath "$build/norvek_antivirus")
export ARDYX_SHOT_OUT=$(realpath -m "$out")
export ARDYX_SHOT_INDEX=$index

bash scripts/with-xvfb.sh -s 1280x900x24 bash -c '
  set -euo pipefail
  work=$(mktemp -d)
  trap "rm -rf \"$work\"" EXIT
  mkdir -p "$work/tmp"
  cd "$work"
  TMPDIR="$work/tmp" "$ARDYX_SHOT_PROGRAM" >"$work/stdout.txt" 2>&1 &
  pid=$!
  # The window is ready once the three start-up entries are in the log file.
  for _ in $(seq 100); do
    if [ -f scan_logs.json ] && [ "$(grep -c "\"message\"" scan_logs.json)" -ge 3 ]; then break; fi
    if ! kill -0 "$pid" 2>/dev/null; then cat "$work/stdout.txt" >&2; exit 1; fi
    sleep 0.1
  done
  win=$(xdotool search --sync --classname "^norvek_antivirus$" | head -1)
  sleep 1
  if [ "$ARDYX_SHOT_INDEX" -gt 0 ]; then
    # The navigation buttons are 48 pixels high, the first centred 269 pixels from the top of
    # the window with the fonts of scripts/install-deps.sh.
    xdotool mousemove --window "$win" 125 $((269 + 48 * ARDYX_SHOT_INDEX)) click 1
    xdotool mousemove --window "$win" 600 400
    sleep 1
  fi
  import -window "$win" "$ARDYX_SHOT_OUT"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
'
echo "saved $out"
