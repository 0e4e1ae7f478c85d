#!/usr/bin/env bash
# Pictures of every page of the Windows build under wine, idle and mid-scan, taken by the
# page_shots program of the Windows build (build-win/tests/page_shots.exe, from
# scripts/build-windows.sh) in private namespaces with an X server of their own:
#
#   bash scripts/screenshot-windows-pages.sh [OUTDIR]
#
# OUTDIR defaults to build-win/page-shots. page_shots leaves OUTDIR/page-NAME.want for each
# picture and waits; this script saves the screen as page-NAME.png and removes the request.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${ARDYX_WIN_BUILD:-build-win}"
deps="${ARDYX_WIN_DEPS:-/var/cache/ardyx/win-deps-v1}"
out="${1:-$build/page-shots}"

if [ "${ARDYX_SHOT_INSIDE:-}" != 1 ]; then
  [ -f "$build/tests/page_shots.exe" ] ||
    { echo "no page_shots.exe in $build/tests: run scripts/build-windows.sh" >&2; exit 1; }
  mkdir -p "$out"
  export ARDYX_SHOT_INSIDE=1
  exec unshare --net --pid --fork --mount-proc --kill-child bash "$0" "$(realpath "$out")"
fi
out=$1

# A prefix of its own, apart from the tests'.
source scripts/wine-env.sh
wine_env "$PWD/$build/wineprefix-shots" "$deps"
start_xvfb 1400x900x24
trap stop_wine_env EXIT

start_prefix

rm -f "$out"/page-*.want
wine "$build/tests/page_shots.exe" "$(winepath -w "$out")" > "$out/page_shots.log" 2>&1 &
pid=$!
while kill -0 "$pid" 2>/dev/null; do
  for want in "$out"/page-*.want; do
    [ -f "$want" ] || continue
    name=${want%.want}
    size=$(head -n1 "$want" | tr -d '\r')
    import -window root -crop "${size}+0+0" +repage "$name.png"
    echo "saved $name.png"
    rm -f "$want"
  done
  sleep 0.2
done
wait "$pid" || { cat "$out/page_shots.log" >&2; exit 1; }
