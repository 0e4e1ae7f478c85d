#!/usr/bin/env bash
# The window's cost on a custom scan: the same tree scanned by bench/scan_driver (no window) and
# by bench/window_bench (the real custom page under Xvfb, every progress update and threat row
# posted to the UI thread), in alternate runs.
#
#   bench/window_bench.sh [rescan|threats|large]
#
# rescan   (default) FILES small eligible files whose digests are already in the clean-hash
#          cache: a rescan without threats.
# threats  a first scan (no cache, no index) of a tree of CLEAN small clean files and THREATS
#          planted threats (scripts the heuristics flag, over 100 folders).
# large    a first scan of the large corpus of bench/make_corpus.py (160,000 files, about
#          9 GB, with its list of digests; made once in BENCH_DIR/large, kept for later runs).
#
# Environment: REPEAT (3), BENCH_DIR (/tmp/ardyx-window-bench), BUILD (build-pages),
# ACCEL (empty, or --accel), TICK (the stall probe's tick in ms, 5), FILES (100000, rescan),
# THREATS (2000) and CLEAN (20000) for threats, OTHER_BENCH (more window_bench programs, e.g. a
# build of an earlier commit, run in the same rounds after this tree's one, each with its own
# medians). Run it in a private PID namespace: a start of the window ends the user's other
# instances. Prints each run's figures and the medians.
# Goals: the window adds at most 10 % to the scan's time, no stall over 50 ms, the finish box
# within 100 ms of the engine's last report.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-rescan}
build=${BUILD:-build-pages}
work=${BENCH_DIR:-/tmp/ardyx-window-bench}
files=${FILES:-100000}
threats=${THREATS:-2000}
clean=${CLEAN:-20000}
repeat=${REPEAT:-3}
accel=${ACCEL:-}
tick=${TICK:-5}
read -r -a others <<<"${OTHER_BENCH:-}"

cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target scan_driver window_bench >/dev/null
driver=$(realpath "$build/bench/scan_driver")
benches=("$(realpath "$build/bench/window_bench")")
for o in "${others[@]}"; do benches+=("$(realpath "$o")"); done
xvfb=$(realpath scripts/with-xvfb.sh)
corpus=$(realpath bench/make_corpus.py)

case "$mode" in
  rescan)
    tree=$work/tree
    stamp="rescan $files"
    if [ ! -f "$work/tree.done" ] || [ "$(cat "$work/tree.done")" != "$stamp" ]; then
      rm -rf "$tree" "$work/tree.done"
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
      echo "$stamp" >"$work/tree.done"
    fi
    ;;
  threats)
    tree=$work/threats
    stamp="threats $threats $clean"
    if [ ! -f "$work/threats.done" ] || [ "$(cat "$work/threats.done")" != "$stamp" ]; then
      rm -rf "$tree" "$work/threats.done"
      mkdir -p "$tree"
      # Planted threats (scripts that reach the heuristic threshold) among clean pages and
      # libraries, spread over 100 folders so that they are reported all through the scan.
      python3 - "$tree" "$threats" "$clean" <<'PY'
import os, sys
root, bad, good = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
n = bad + good
for i in range(n):
    d = os.path.join(root, "d%03d" % (i % 100))
    os.makedirs(d, exist_ok=True)
    # Every (n / bad)-th file, each with content of its own.
    if i * bad // n != (i + 1) * bad // n:
        name = "planted%06d.php" % i
        body = b"<?php // %d\neval(base64_decode($p)); shell_exec($c); ?>\n" % i
    elif i % 2:
        name, body = "f%06d.dll" % i, b"MZ small library body %d\n" % i * 4
    else:
        name, body = "f%06d.js" % i, b"document.title = 'page %d';\n" % i
    with open(os.path.join(d, name), "wb") as f:
        f.write(body)
PY
      echo "$stamp" >"$work/threats.done"
    fi
    ;;
  large)
    tree=$work/large
    if [ ! -f "$work/large.done" ]; then
      rm -rf "$tree" "$tree.virus_db.txt" "$tree.hdb"
      mkdir -p "$work"
      python3 "$corpus" --out "$tree" --profile large
      echo large >"$work/large.done"
    fi
    ;;
  *)
    echo "usage: $0 [rescan|threats|large]" >&2
    exit 2
    ;;
esac

mkdir -p "$work/tmp" "$work/run"
export TMPDIR=$work/tmp
cd "$work/run"
rm -f safe_cache.pkl safe_cache.idx virus_db.txt scan_logs.json
if [ "$mode" = large ]; then cp "$tree.virus_db.txt" virus_db.txt; fi

first_scan() { [ "$mode" != rescan ]; }
if ! first_scan; then
  # A first scan fills the cache file in the window's working directory.
  "$driver" --cache safe_cache.pkl "$tree" >/dev/null 2>&1
fi

driver_s=()
declare -A window_lines
for round in $(seq "$repeat"); do
  if first_scan; then
    db=()
    [ -f virus_db.txt ] && db=(--db virus_db.txt)
    # No --cache: the driver's cache and index live in a scratch folder, a first scan each time.
    driver_s+=("$("$driver" $accel --no-bytes "${db[@]}" "$tree" 2>/dev/null | tail -1 |
      python3 -c 'import json,sys; print(json.loads(sys.stdin.read())["seconds"])')")
  else
    driver_s+=("$("$driver" $accel --cache safe_cache.pkl "$tree" 2>/dev/null | tail -1 |
      python3 -c 'import json,sys; print(json.loads(sys.stdin.read())["seconds"])')")
  fi
  # Each round takes the window programs in turn from another one, so that none always runs
  # right after the driver.
  order=("${!benches[@]}")
  shift_by=$(((round - 1) % ${#benches[@]}))
  order=("${order[@]:shift_by}" "${order[@]:0:shift_by}")
  for i in "${order[@]}"; do
    rm -f scan_logs.json
    if first_scan; then rm -f safe_cache.pkl safe_cache.idx; fi
    window_lines[$i,$round]=$(bash "$xvfb" -s 1400x900x24 "${benches[$i]}" $accel --tick "$tick" \
      "$tree" 2>/dev/null | tail -1)
  done
done

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), mode $mode ${accel:-(pool of 4)}, tick $tick ms," \
  "load $(cut -d' ' -f1-3 /proc/loadavg)"
for i in "${!benches[@]}"; do
  lines=()
  for round in $(seq "$repeat"); do lines+=("${window_lines[$i,$round]}"); done
  echo "== ${benches[$i]}"
  python3 - "${driver_s[*]}" "${lines[@]}" <<'PY'
import json, statistics, sys
driver = [float(x) for x in sys.argv[1].split()]
runs = [json.loads(line) for line in sys.argv[2:]]
for d, r in zip(driver, runs):
    print("driver %.3f s | window %.3f s, stall %.1f ms, finish %.1f ms, reports %d, rows %s, "
          "label %s" % (d, r["scan_s"], r["max_stall_ms"], r["finish_ms"], r["files_reported"],
                        r.get("rows", "?"), r["label"]))
d = statistics.median(driver)
w = statistics.median(r["scan_s"] for r in runs)
print("median: driver %.3f s, window %.3f s (%+.1f %%), stall median %.1f worst %.1f ms, "
      "finish median %.1f worst %.1f ms"
      % (d, w, (w / d - 1) * 100, statistics.median(r["max_stall_ms"] for r in runs),
         max(r["max_stall_ms"] for r in runs), statistics.median(r["finish_ms"] for r in runs),
         max(r["finish_ms"] for r in runs)))
PY
done
