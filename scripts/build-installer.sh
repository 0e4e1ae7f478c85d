#!/usr/bin/env bash
# Builds the Windows installer from the Windows build (scripts/build-windows.sh):
#
#   bash scripts/build-installer.sh        -> build-win/ardyx-setup.exe
#
# It compiles the Start-menu launcher (packaging/windows/ardyx-launcher.cpp) with the
# application icon made from data/icons/ardyx-256.png, and runs makensis over
# packaging/windows/ardyx.nsi with the program's folder build-win/norvek_antivirus/ and the
# project's version. scripts/installer-test.sh checks the result under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${ARDYX_WIN_BUILD:-build-win}"
dist="$build/norvek_antivirus"
stage="$build/installer"
out="$build/ardyx-setup.exe"
triplet=x86_64-w64-mingw32

[ -f "$dist/bin/norvek_antivirus.exe" ] ||
  { echo "no Windows program in $dist: run scripts/build-windows.sh" >&2; exit 1; }
bash scripts/install-deps.sh --windows

# The version the program was built with.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
  { echo "no three-part project version in $build/CMakeCache.txt ('$version')" >&2; exit 1; }

rm -rf "$stage"
mkdir -p "$stage"

# The icon of the launcher, the shortcut, Add/Remove Programs and the installer itself.
convert data/icons/ardyx-256.png -define icon:auto-resize=256,64,48,32,24,16 "$stage/ardyx.ico"
printf '1 ICON "ardyx.ico"\n' >"$stage/launcher.rc"
(cd "$stage" && "$triplet-windres" launcher.rc -O coff -o launcher-rc.o)
"$triplet-g++-posix" -std=c++20 -O2 -s -Wall -Wextra -Werror -municode -mwindows -static \
  -o "$stage/ardyx-launcher.exe" packaging/windows/ardyx-launcher.cpp "$stage/launcher-rc.o" \
  -lshell32 -lole32 -luuid

rm -f "$out"
makensis -V2 -INPUTCHARSET UTF8 -NOCD \
  "-DDIST=$PWD/$dist" "-DLAUNCHER=$PWD/$stage/ardyx-launcher.exe" "-DICON=$PWD/$stage/ardyx.ico" \
  "-DVERSION=$version" "-DOUTFILE=$PWD/$out" packaging/windows/ardyx.nsi
echo "Windows installer: $out (version $version)"
