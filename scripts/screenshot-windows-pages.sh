#!/usr/bin/env bash
# Pictures of every page of the Windows build under wine, idle and mid-scan, taken by the
# page_shots program of the Windows build (build-win/tests/page_shots.exe, from
# scripts/build-windows.sh) in private namespaces with an X server of their own:
#
#   bash scripts/screenshot-windows-pages.sh [OUTDIR]
#
# OUTDIR defaults to build-win/page-shots. page_shots leaves OUTDIR/page-NAME.want for each
# picture and waits; this script saves the screen as page-NAME.png and removes the request.
# ARDYX_SHOT_DPI=144 (or 120, 192) takes them at that resolution (wine's LogPixels), on a
# screen as many times larger than the 100 % one, in a prefix of its own.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${ARDYX_WIN_BUILD:-build-win}"
deps="${ARDYX_WIN_DEPS:-/var/cache/ardyx/win-deps-v4}"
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
dpi=${ARDYX_SHOT_DPI:-96}
if [ "$dpi" = 96 ]; then
  wine_env "$PWD/$build/wineprefix-shots" "$deps"
  start_xvfb 1400x900x24
else
  wine_env "$PWD/$build/wineprefix-shots-$dpi" "$deps"
  start_xvfb "$((1400 * dpi / 96))x$((900 * dpi / 96))x24"
fi
trap stop_wine_env EXIT

start_prefix
if [ "$dpi" != 96 ]; then
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f > /dev/null
  wine reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' \
    /v LogPixels /t REG_DWORD /d "$dpi" /f > /dev/null
fi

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
