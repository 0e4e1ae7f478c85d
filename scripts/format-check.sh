#!/usr/bin/env bash
# Fails when a C++ source differs from what .clang-format makes of it; lists the files that do.
#   scripts/format-check.sh        check
#   scripts/format-check.sh --fix  rewrite them in place
set -euo pipefail
cd "$(dirname "$0")/.."

command -v clang-format >/dev/null || bash scripts/install-deps.sh
mapfile -t files < <(git ls-files '*.h' '*.cpp')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
clang-format --dry-run -Werror "${files[@]}"
echo "format: ${#files[@]} files match .clang-format"
