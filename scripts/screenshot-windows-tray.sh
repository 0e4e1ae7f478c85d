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
export WINEPREFIX="$PWD/$build/wineprefix-tray"
mkdir -p "$WINEPREFIX"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

display_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1280x860x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$display_file")"
rm -f "$display_file"

work="$(mktemp -d)"
trayer_pid=""
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -z "$trayer_pid" ] || kill "$trayer_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The notification area, started again until its panel is there (see scripts/test-windows.sh).
for _ in $(seq 50); do
  if [ -z "$trayer_pid" ] || ! kill -0 "$trayer_pid" 2>/dev/null; then
    trayer --edge top --align right --widthtype request --height 32 --transparent false \
      > /dev/null 2>&1 &
    trayer_pid=$!
  fi
  xwininfo -name panel > /dev/null 2>&1 && break
  sleep 0.2
done

wineserver -p
wineboot -i > /dev/null 2>&1 || true
bash scripts/wine-sandbox.sh "$WINEPREFIX"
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
