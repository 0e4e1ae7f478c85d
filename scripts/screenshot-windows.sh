#!/usr/bin/env bash
# Starts the Windows program (build-win/norvek_antivirus/, from scripts/build-windows.sh) under
# wine with an X server of its own, in private namespaces, waits for its window and saves a PNG
# of the screen.
#
#   bash scripts/screenshot-windows.sh [OUT.png]
#
# OUT defaults to docs/windows-quick-page.png. The program runs in a scratch working directory
# of the build's wine prefix, so nothing of a real run is touched.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${ARDYX_WIN_BUILD:-build-win}"
out="${1:-docs/windows-quick-page.png}"

if [ "${ARDYX_SHOT_INSIDE:-}" != 1 ]; then
  [ -f "$build/norvek_antivirus/bin/norvek_antivirus.exe" ] ||
    { echo "no Windows program in $build: run scripts/build-windows.sh" >&2; exit 1; }
  mkdir -p "$(dirname "$out")"
  export ARDYX_SHOT_INSIDE=1
  exec unshare --net --pid --fork --mount-proc --kill-child bash "$0" "$(realpath -m "$out")"
fi

source scripts/wine-env.sh
wine_env "$PWD/$build/wineprefix"
start_xvfb 1400x900x24
work="$(mktemp -d)"
cleanup() {
  stop_wine_env
  rm -rf "$work"
}
trap cleanup EXIT

start_prefix
cd "$work"
wine "$OLDPWD/$build/norvek_antivirus/bin/norvek_antivirus.exe" > "$work/output.txt" 2>&1 &
pid=$!
# The window is ready once the three start-up entries are in the log file.
for _ in $(seq 300); do
  if [ -f scan_logs.json ] && [ "$(grep -c '"message"' scan_logs.json)" -ge 3 ]; then break; fi
  if ! kill -0 "$pid" 2>/dev/null; then cat "$work/output.txt" >&2; exit 1; fi
  sleep 0.2
done
sleep 2
import -window root "$1"
echo "screenshot: $1"
