#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DARDYX_FUZZ=ON -DARDYX_TESTS=OFF -DARDYX_BENCH=OFF
cmake --build "$build"

for target in "$build"/fuzz/*_fuzz; do
  name=$(basename "$target")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds="fuzz/seeds/$name"
  args=()
  [ -d "$seeds" ] && args+=("$seeds")
  options=()
  case $name in
    # The analysis reads up to 1 MiB of a script; let inputs grow to that size.
    heuristic_fuzz) options+=(-max_len=1048576) ;;
  esac
  echo "== $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "${options[@]}" "$corpus" "${args[@]}"
done
