#!/usr/bin/env bash
# Runs the function benchmarks from a release build, and OpenSSL's own MD5 figure on one core
# for comparison with calc_md5.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DARDYX_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null
for b in "$build"/bench/*_bench; do
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=1
done
echo "== openssl speed -evp md5 (one core)"
openssl speed -seconds 3 -evp md5 2>/dev/null | tail -n 2
