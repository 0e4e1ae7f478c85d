# The pieces every script that runs the Windows build under wine sets up, sourced (not run) by
# scripts/test-windows.sh and the screenshot scripts, inside their private namespaces:
#
#   wine_env PREFIX [DEPS]   the prefix and wine's settings; with DEPS, WINEPATH to its DLLs
#   start_xvfb WxHxD         an X server of its own; sets xvfb_pid and DISPLAY
#   start_trayer             a notification area; sets trayer_pid
#   start_prefix             a persistent wineserver and a started prefix, its user folders
#                            cut off the host's home
#   stop_wine_env            ends all of the above (for the caller's EXIT trap)

xvfb_pid=""
trayer_pid=""

wine_env() {
  export WINEPREFIX="$1"
  mkdir -p "$WINEPREFIX"
  export WINEDEBUG=-all
  # No Mono or Gecko installers on the first start of the prefix, and no debugger that waits
  # forever on a crashing program: the crash ends it at once.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
  # The DLLs the test programs load (tcl86.dll, tk86.dll, zlib1.dll); wine maps the host's root
  # as Z:.
  if [ -n "${2:-}" ]; then export WINEPATH="Z:${2//\//\\}\\bin"; fi
}

start_xvfb() {
  # Xvfb picks a free display and tells us which.
  local display_file
  display_file="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$display_file" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$display_file")"
  rm -f "$display_file"
}

start_trayer() {
  # wine docks the icons of Shell_NotifyIconW in trayer's panel (without one it shows a "Wine
  # System Tray" window of its own). trayer now and then fails on a display that has just come
  # up; it is started again until its panel is there.
  for _ in $(seq 50); do
    if [ -z "$trayer_pid" ] || ! kill -0 "$trayer_pid" 2>/dev/null; then
      trayer --edge top --align right --widthtype request --height 32 --transparent false \
        > /dev/null 2>&1 &
      trayer_pid=$!
    fi
    xwininfo -name panel > /dev/null 2>&1 && break
    sleep 0.2
  done
}

start_prefix() {
  # One persistent wineserver: without it every program waits for wineserver to linger.
  wineserver -p
  wineboot -i > /dev/null 2>&1 || true
  bash "$(dirname "${BASH_SOURCE[0]}")/wine-sandbox.sh" "$WINEPREFIX"
}

stop_wine_env() {
  wineserver -k 2>/dev/null || true
  [ -z "$trayer_pid" ] || kill "$trayer_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
}
