#!/usr/bin/env bash
# Builds the tests with clang under a sanitizer and runs the engine's and the Tk layer's (its
# cross-thread post queue) on an Xvfb display of their own; under AddressSanitizer also the
# window's and the pages' tests, inside private namespaces where they can be made (some of them
# start the program, which ends every other instance it can see).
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
supp_dir=$(mktemp -d "${TMPDIR:-/tmp}/ardyx-supp.XXXXXX")
trap 'rm -rf "$supp_dir"' EXIT
cp tests/tsan.supp tests/lsan.supp "$supp_dir/"
chmod 0755 "$supp_dir"
chmod 0644 "$supp_dir"/*.supp
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp_dir/tsan.supp"
export LSAN_OPTIONS="suppressions=$supp_dir/lsan.supp:print_suppressions=0"
runner=()
if [ "$kind" = tsan ]; then
  labels='engine|tk'
  # ThreadSanitizer needs the address-space layout it was built for; newer kernels randomise
  # more bits than clang 14's runtime accepts, so its tests run without randomisation.
  if command -v setarch >/dev/null; then
    runner=(setarch "$(uname -m)" -R)
  fi
else
  labels='engine|tk|gui'
  if unshare --net --pid --fork --mount-proc --kill-child true 2>/dev/null; then
    runner=(unshare --net --pid --fork --mount-proc --kill-child)
  fi
fi
runner+=(bash scripts/with-xvfb.sh)
"${runner[@]}" ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600 -L "$labels"
