#!/usr/bin/env bash
# The Windows build in one command: the dependencies (scripts/build-win-deps.sh, cached), the
# cross build in build-win/ with cmake/mingw-w64-x86_64.cmake, and the program's folder laid out
# in build-win/norvek_antivirus/:
#
#   bin/norvek_antivirus.exe   the program (a GUI-subsystem program)
#   bin/ardyx-launcher.exe     the Start-menu launcher (packaging/windows/ardyx-launcher.cpp)
#   bin/ardyx-scan.exe         the command-line scanner (a console program, src/cli)
#   bin/tcl86.dll tk86.dll zlib1.dll
#                              the only DLLs that are not Windows' own (checked at the end by
#                              scripts/check-win-imports.sh)
#   lib/tcl8.6/ lib/tk8.6/     the script libraries, where Tcl looks for them from the exe
#   lib/tcl8/                  the Tcl modules (msgcat and others) beside them
#   lib/tkdnd2.6/              the drag-and-drop extension (tkdnd26.dll and its Tcl files), found
#                              by `package require` on the auto_path beside lib/tcl8.6
#   share/ardyx/emoji/         the symbol images of the window's texts (data/emoji)
#   share/licenses/            the licence texts of the libraries linked in statically
#                              (libarchive, libmspack, bzip2, xz, zstd, zlib, yara, PCRE2)
#
# The executables are shipped without their debug data and symbols, which stay beside the
# build in
# build-win/debug/NAME.exe.debug; each stripped executable names its file (a GNU debug link),
# where gdb finds it when it sits beside the executable or in a .debug folder there.
#
# Nothing here runs a Windows program: the tests run under wine through scripts/test-windows.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

export ARDYX_WIN_DEPS="${ARDYX_WIN_DEPS:-/var/cache/ardyx/win-deps-v4}"
build="${ARDYX_WIN_BUILD:-build-win}"
jobs="${JOBS:-$(($(nproc) < 6 ? $(nproc) : 6))}"

bash scripts/build-win-deps.sh

# A build folder configured against another prefix (an older version of it) is configured anew:
# the libraries found there stay in CMake's cache otherwise.
cache="$build/CMakeCache.txt"
if [ -f "$cache" ] && ! grep -qx "ARDYX_WIN_DEPS:PATH=$ARDYX_WIN_DEPS" "$cache"; then
  echo "build-windows: $build was configured for another dependency prefix; configuring anew"
  rm -f "$cache"
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DARDYX_WIN_DEPS="$ARDYX_WIN_DEPS" -DARDYX_WERROR=ON -DARDYX_BENCH=OFF
cmake --build "$build" -j "$jobs"

dist="$build/norvek_antivirus"
rm -rf "$dist"
mkdir -p "$dist/bin" "$dist/lib"
cp "$ARDYX_WIN_DEPS"/bin/{tcl86.dll,tk86.dll,zlib1.dll} "$dist/bin/"
cp -r "$ARDYX_WIN_DEPS/lib/tcl8.6" "$ARDYX_WIN_DEPS/lib/tcl8" "$ARDYX_WIN_DEPS/lib/tk8.6" \
  "$ARDYX_WIN_DEPS/lib/tkdnd2.6" "$dist/lib/"
mkdir -p "$dist/share/ardyx/emoji"
cp data/emoji/*.png "$dist/share/ardyx/emoji/"
# The licence texts of the libraries linked into the executables.
cp -r "$ARDYX_WIN_DEPS/share/licenses" "$dist/share/"
objcopy=x86_64-w64-mingw32-objcopy
mkdir -p "$build/debug"
for exe in norvek_antivirus.exe ardyx-launcher.exe ardyx-scan.exe; do
  debug="$build/debug/$exe.debug"
  "$objcopy" --only-keep-debug "$build/$exe" "$debug"
  # The link is written from inside the debug folder: it records the file's name alone.
  (cd "$build/debug" &&
    "$objcopy" --strip-all --add-gnu-debuglink="$exe.debug" "../$exe" "../norvek_antivirus/bin/$exe")
  echo "$dist/bin/$exe: $(stat -c %s "$dist/bin/$exe") bytes (built: $(stat -c %s "$build/$exe"), debug data in $debug)"
done
# Everything shipped imports only Windows' own DLLs and those beside it (Tcl, Tk, zlib for Tcl):
# the C++ runtime and the libraries of the prefix are linked in.
bash scripts/check-win-imports.sh --shipped "$dist/bin" "$dist"/bin/*.exe "$dist"/bin/*.dll \
  "$dist/lib/tkdnd2.6/tkdnd26.dll"
