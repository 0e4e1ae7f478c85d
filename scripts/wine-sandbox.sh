#!/usr/bin/env bash
# Cuts a wine prefix's user folders off the host: a new prefix links Desktop, Documents,
# Downloads, Music, Pictures and Videos to the host user's home, so that a quick scan (which
# walks Desktop and Downloads) under wine would walk the whole of $HOME. Each such link becomes
# an empty folder of the prefix's own. Run after the prefix's first start (wineboot).
#   scripts/wine-sandbox.sh PREFIX
set -euo pipefail
prefix=${1:?usage: $0 WINEPREFIX}
# Every link below the users' folders (Templates sits deeper, in AppData) that leads out of the
# prefix.
find "$prefix/drive_c/users" -type l -print0 |
  while IFS= read -r -d '' link; do
    case $(readlink -- "$link") in
      "$prefix"/*) ;;  # a link inside the prefix stays
      *) rm -f -- "$link" && mkdir -p -- "$link" ;;
    esac
  done
