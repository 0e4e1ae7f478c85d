#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running the program need.
# Idempotent: packages already present are left alone, and apt is not touched at all
# when nothing is missing. Runs as root, or through sudo otherwise. With --bench it also
# installs the tools the whole-scan benchmark compares with (hashdeep, clamav, yara) and gnuplot for
# its plot; with --windows the cross compilers and wine of the Windows build
# (scripts/build-win-deps.sh installs the same itself), makensis for its installer and
# osslsigncode and openssl that sign it (jq reads the program's log in scripts/installer-test.sh).
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang libclang-rt-dev clang-format
  # libraries
  libssl-dev libpcre2-dev libvectorscan-dev nlohmann-json3-dev tcl8.6-dev tk8.6-dev tk-tktray
  tkdnd libsystemd-dev libyara-dev libarchive-dev libmspack-dev
  # fonts for the Chinese texts and the emoji icons
  fonts-noto-cjk fonts-noto-color-emoji
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth trayer xdotool x11-utils
  procps libx11-dev
  # the command-line scanner's JSON lines, checked against their schema
  python3-jsonschema
  # the session bus tests: a bus of their own, a notification daemon, a StatusNotifierWatcher
  # and a window manager (the close button's question where no tray exists)
  dbus dunst haskell-status-notifier-item-utils openbox
  # scripts/screenshot.sh
  imagemagick
  # scripts/make_emoji_images.py (the symbol images from the colour emoji font)
  python3-pil
  # scripts/package-test.sh: the .deb, its dependencies and its menu entry
  dpkg-dev desktop-file-utils
)

# --bench adds the peers that bench/scan_bench.sh and bench/yara_bench.sh compare the scan with,
# and gnuplot (without X) that draws its plot.
for arg in "$@"; do
  case $arg in
    --bench) packages+=(hashdeep clamav yara gnuplot-nox) ;;
    --windows) packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
                          wine64 wine dpkg-dev make tcl8.6 ca-certificates trayer x11-utils
                          nsis osslsigncode openssl jq autoconf automake libtool
                          libz-mingw-w64-dev) ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
else
  as_root=(sudo)
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
