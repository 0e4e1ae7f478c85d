#!/usr/bin/env bash
# Starts the Windows program (build-win/norvek_antivirus/, from scripts/build-windows.sh) under
# wine on an X server of its own with trayer as the notification area, right-clicks its icon
# there with xdotool and saves a PNG of the screen with the icon's menu open.
#
#   bash scripts/screenshot-windows-tray.sh [OUT.png]
#
# OUT defaults to docs/windows-tray-menu.png. The program runs in a scratch working directory,
# in private namespaces, so nothing of a real run is touched.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${ARDYX_WIN_BUILD:-build-win}"
out="${1:-docs/windows-tray-menu.png}"

if [ "${ARDYX_SHOT_INSIDE:-}" != 1 ]; then
  [ -f "$build/norvek_antivirus/bin/norvek_antivirus.exe" ] ||
    { echo "no Windows program in $build: run scripts/build-windows.sh" >&2; exit 1; }
  mkdir -p "$(dirname "$out")"
  export ARDYX_SHOT_INSIDE=1
  exec unshare --net --pid --fork --mount-proc --kill-child bash "$0" "$(realpath -m "$out")"
fi

# A prefix of this picture's own: the font link below is for it alone.
source scripts/wine-env.sh
wine_env "$PWD/$build/wineprefix-tray"
start_xvfb 1280x860x24
work="$(mktemp -d)"
cleanup() {
  stop_wine_env
  rm -rf "$work"
}
trap cleanup EXIT
# The notification area the icon docks in.
start_trayer

start_prefix
# The system draws the menu in its menu font, Tahoma in wine, which has no Chinese; Windows links
# Chinese faces to it (the FontLink SystemLink list), and this links the host's Noto CJK the same
# way, so that the menu's texts show as they do there instead of as boxes.
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
  /v Tahoma /t REG_MULTI_SZ /d 'NotoSansCJK-Regular.ttc,Noto Sans CJK SC' /f > /dev/null 2>&1 || true
cd "$work"
wine "$OLDPWD/$build/norvek_antivirus/bin/norvek_antivirus.exe" > "$work/output.txt" 2>&1 &
pid=$!
# The window and its icon are ready once the three start-up entries are in the log file.
for _ in $(seq 300); do
  if [ -f scan_logs.json ] && [ "$(grep -c '"message"' scan_logs.json)" -ge 3 ]; then break; fi
  if ! kill -0 "$pid" 2>/dev/null; then cat "$work/output.txt" >&2; exit 1; fi
  sleep 0.2
done
sleep 2

# The icon is the panel's only content: a right click in the panel's middle opens its menu.
geometry="$(xwininfo -name panel)"
x=$(awk '/Absolute upper-left X/ {print $NF}' <<<"$geometry")
y=$(awk '/Absolute upper-left Y/ {print $NF}' <<<"$geometry")
w=$(awk '/Width:/ {print $NF}' <<<"$geometry")
h=$(awk '/Height:/ {print $NF}' <<<"$geometry")
xdotool mousemove $((x + w / 2)) $((y + h / 2))
sleep 0.5
xdotool click 3
sleep 1.5
# The screen's top right corner: the tray, the menu and a part of the main window beside them.
import -window root "$1"
echo "screenshot: $1"
