#!/usr/bin/env bash
# Builds the engine's tests with clang under a sanitizer and runs them; under ThreadSanitizer also
# the Tk layer's tests (its cross-thread post queue), on an Xvfb display of their own.
#   scripts/sanitize.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer
#   scripts/sanitize.sh tsan   ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:?asan or tsan}
case "$kind" in
  asan) sanitize=address,undefined ;;
  tsan) sanitize=thread ;;
  *) echo "unknown sanitizer: $kind" >&2; exit 2 ;;
esac

build=build-$kind
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DARDYX_SANITIZE=$sanitize -DARDYX_BENCH=OFF
cmake --build "$build"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The suppressions are read by every instrumented process, also by the helpers the tests start as
# another user, who may not reach into this checkout: they are read from a copy anyone can read.
suppressions=$(mktemp "${TMPDIR:-/tmp}/ardyx-tsan.XXXXXX")
trap 'rm -f "$suppressions"' EXIT
cp tests/tsan.supp "$suppressions"
chmod 0644 "$suppressions"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions"
# ThreadSanitizer needs the address-space layout it was built for; newer kernels randomise
# more bits than clang 14's runtime accepts, so its tests run without randomisation.
runner=()
if [ "$kind" = tsan ] && command -v setarch >/dev/null; then
  runner=(setarch "$(uname -m)" -R)
fi
labels=engine
if [ "$kind" = tsan ]; then
  labels='engine|tk'
  runner+=(bash scripts/with-xvfb.sh)
fi
"${runner[@]}" ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600 -L "$labels"
