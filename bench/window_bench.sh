#!/usr/bin/env bash
# The window's cost on a custom scan: a tree of FILES small eligible files whose digests are
# already in the clean-hash cache, scanned by bench/scan_driver (no window) and by
# bench/window_bench (the real custom page under Xvfb, every progress update posted).
#
#   bench/window_bench.sh
#
# Environment: FILES (100000), REPEAT (3), BENCH_DIR (/tmp/ardyx-window-bench),
# BUILD (build-pages), ACCEL (empty, or --accel). Prints each run's figures and the medians.
# Goals: the window adds under 20 % to the scan's time, no stall over 100 ms, finish within
# 250 ms.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build-pages}
work=${BENCH_DIR:-/tmp/ardyx-window-bench}
files=${FILES:-100000}
repeat=${REPEAT:-3}
accel=${ACCEL:-}

cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target scan_driver window_bench >/dev/null
driver=$(realpath "$build/bench/scan_driver")
bench=$(realpath "$build/bench/window_bench")
xvfb=$(realpath scripts/with-xvfb.sh)

tree=$work/tree
if [ ! -f "$work/tree.done" ] || [ "$(cat "$work/tree.done")" != "$files" ]; then
  rm -rf "$work"
  mkdir -p "$tree"
  # Distinct small .dll files over 100 directories, so that the cache holds one record each.
  python3 - "$tree" "$files" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(root, "d%03d" % (i % 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%06d.dll" % i), "wb") as f:
        f.write(b"MZ small library body %d\n" % i * 4)
PY
  echo "$files" >"$work/tree.done"
fi
mkdir -p "$work/tmp" "$work/run"
export TMPDIR=$work/tmp
cd "$work/run"

# A first scan fills the cache file in the window's working directory.
"$driver" --cache safe_cache.pkl "$tree" >/dev/null 2>&1

driver_s=()
window_lines=()
for _ in $(seq "$repeat"); do
  driver_s+=("$("$driver" $accel --cache safe_cache.pkl "$tree" 2>/dev/null | tail -1 |
    python3 -c 'import json,sys; print(json.loads(sys.stdin.read())["seconds"])')")
  rm -f scan_logs.json
  window_lines+=("$(bash "$xvfb" -s 1400x900x24 "$bench" $accel "$tree" 2>/dev/null | tail -1)")
done

python3 - "${driver_s[*]}" "${window_lines[@]}" <<'PY'
import json, statistics, sys
driver = [float(x) for x in sys.argv[1].split()]
runs = [json.loads(line) for line in sys.argv[2:]]
for d, r in zip(driver, runs):
    print("driver %.3f s | window %.3f s, stall %.1f ms, finish %.1f ms, reports %d, label %s"
          % (d, r["scan_s"], r["max_stall_ms"], r["finish_ms"], r["files_reported"], r["label"]))
d = statistics.median(driver)
w = statistics.median(r["scan_s"] for r in runs)
print("median: driver %.3f s, window %.3f s (%+.1f %%), worst stall %.1f ms, worst finish %.1f ms"
      % (d, w, (w / d - 1) * 100, max(r["max_stall_ms"] for r in runs),
         max(r["finish_ms"] for r in runs)))
PY
