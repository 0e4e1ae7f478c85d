#!/usr/bin/env bash
# Checks that Windows executables and DLLs import only DLLs of Windows itself or DLLs found in a
# given folder (the ones shipped beside the program), so that a library meant to be linked
# statically (the C++ runtime, libarchive, libmspack, the compression libraries) never turns
# into a DLL that a user's machine lacks.
#
#   check-win-imports.sh [--shipped DIR]... FILE...
#
# A DLL counts as Windows' own when the mingw-w64 sysroot has its import library under the
# plain name (libkernel32.a for kernel32.dll); the toolchain's and other libraries' import
# libraries are named lib*.dll.a and so never count. Prints each file's imports; exits 1 when
# any import is neither.
set -euo pipefail

host=x86_64-w64-mingw32
sysroot_lib=/usr/$host/lib
objdump=$host-objdump
shipped=()
files=()
while [ $# -gt 0 ]; do
  case $1 in
    --shipped) shipped+=("$2"); shift 2 ;;
    *) files+=("$1"); shift ;;
  esac
done
[ ${#files[@]} -gt 0 ] || { echo "usage: $0 [--shipped DIR]... FILE..." >&2; exit 2; }

status=0
for file in "${files[@]}"; do
  mapfile -t dlls < <("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
  bad=()
  for dll in "${dlls[@]}"; do
    lower=${dll,,}
    [ -f "$sysroot_lib/lib${lower%.dll}.a" ] && continue
    found=0
    for dir in "${shipped[@]}"; do
      for f in "$dir"/*; do
        [ "$(basename "${f,,}")" = "$lower" ] && found=1
      done
    done
    [ $found -eq 1 ] || bad+=("$dll")
  done
  echo "$(basename "$file"): ${dlls[*]}"
  if [ ${#bad[@]} -gt 0 ]; then
    echo "$file imports DLLs that are neither Windows' own nor shipped: ${bad[*]}" >&2
    status=1
  fi
done
exit $status
