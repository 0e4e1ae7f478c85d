#!/usr/bin/env bash
# Runs a command with an X display of its own: starts Xvfb on the first free display number
# (-displayfd: the server picks it and says which), exports DISPLAY, runs the command and stops
# the server, passing on the command's exit status.
#   scripts/with-xvfb.sh [-s "SCREEN"] [-d DPI] COMMAND [ARGS...]
# (SCREEN default "1400x900x24"; DPI, the resolution the server reports and Tk takes as its
# `tk scaling`, default the server's own, 96 for 100 %.)
# Unlike xvfb-run it waits for no signal from the server, which can be missed on a loaded
# machine or when the caller is the first process of a PID namespace.
set -euo pipefail

screen=1400x900x24
dpi=()
while [ $# -gt 0 ]; do
  case "$1" in
    -s) screen=$2; shift 2 ;;
    -d) dpi=(-dpi "$2"); shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [-s WxHxD] [-d DPI] COMMAND [ARGS...]" >&2; exit 2; }

auth_dir=$(mktemp -d)
fifo="$auth_dir/display"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 "$screen" "${dpi[@]}" -nolisten tcp 3>"$fifo" >"$auth_dir/xvfb.log" 2>&1 &
server=$!
cleanup() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -rf "$auth_dir"
}
trap cleanup EXIT

display=""
if ! read -r -t 30 display <"$fifo" || [ -z "$display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$auth_dir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"
status=0
"$@" || status=$?
exit "$status"
