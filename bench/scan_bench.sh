#!/usr/bin/env bash
# Whole-scan benchmark: the engine's parallel scan (through bench/scan_driver) against the tools
# a user would pick instead, on one generated corpus and a hot page cache.
#
#   bench/scan_bench.sh [compare|scaling|all]      (default: compare)
#
# compare  default pool, accelerated pool, first scan and rescan with the clean-hash cache
#          filled; then, where installed, hashdeep -c md5 -r -j N (N = nproc and 4),
#          find | xargs -0 -P N -n64 md5sum, and clamscan -r with the same digests as a .hdb
#          database. Prints every wall time (best of REPEAT runs) and its ratio to ours.
# scaling  trees of 10k, 50k and 200k small files: peak RSS per enumerated file, and the time
#          per file of a first scan and of a rescan with the cache filled.
#
# Environment: FILES (20000), SEED (1), REPEAT (3), BENCH_DIR (/tmp/ardyx-bench),
# BUILD (build-scanbench). `bash scripts/install-deps.sh --bench` installs the peers.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-compare}
build=${BUILD:-build-scanbench}
work=${BENCH_DIR:-/tmp/ardyx-bench}
files=${FILES:-20000}
seed=${SEED:-1}
repeat=${REPEAT:-3}
jobs=$(nproc)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DARDYX_TESTS=OFF >/dev/null
cmake --build "$build" --target scan_driver >/dev/null
driver=$build/bench/scan_driver
mkdir -p "$work/tmp"
# The engine keeps its quarantine directory in the temporary directory; keep it out of /tmp.
export TMPDIR=$work/tmp

# corpus DIR ARGS...: generates DIR (and DIR.virus_db.txt, DIR.hdb) unless it is complete.
corpus() {
  local dir=$1
  shift
  if [ ! -f "$dir.hdb" ]; then
    rm -rf "$dir" "$dir.virus_db.txt"
    python3 bench/make_corpus.py --out "$dir" --seed "$seed" "$@"
  fi
}

warm() { find "$1" -type f -print0 | xargs -0 -P "$jobs" -n 256 cat >/dev/null; }

now_ns() { date +%s%N; }

# wall CMD...: best wall time in seconds over $repeat runs; output discarded.
wall() {
  local best="" start end t
  for _ in $(seq "$repeat"); do
    start=$(now_ns)
    "$@" >/dev/null 2>&1 || true
    end=$(now_ns)
    t=$((end - start))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

# field JSON NAME: one number from the driver's last line.
field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }

# summary: the driver's last line for one run.
summary() { "$@" 2>/dev/null | tail -n 1; }

xargs_md5() { find "$1" -type f -print0 | xargs -0 -P "$jobs" -n64 md5sum; }

row() { printf '%-44s %9s s %12s %12s\n' "$1" "$2" "$3" "$4"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }'; }

compare() {
  local dir=$work/corpus-$files
  corpus "$dir" --files "$files"
  warm "$dir"
  local db=$dir.virus_db.txt cache=$work/compare-cache.pkl
  echo "corpus: $dir ($(find "$dir" -type f | wc -l) files, $(du -sh "$dir" | cut -f1)), $jobs processors"
  local last
  last=$(summary "$driver" --db "$db" "$dir")
  echo "driver: $last"
  local accel_line
  accel_line=$(summary "$driver" --accel --db "$db" "$dir")
  echo "driver --accel: $accel_line"

  local t_default t_accel t_first t_rescan
  t_default=$(wall "$driver" --db "$db" "$dir")
  t_accel=$(wall "$driver" --accel --db "$db" "$dir")
  # First scan: an empty cache each time. Rescan: the cache that a first scan filled.
  t_first=$(wall sh -c "rm -f '$cache'; '$driver' --accel --db '$db' --cache '$cache' '$dir'")
  rm -f "$cache"
  "$driver" --accel --db "$db" --cache "$cache" "$dir" >/dev/null 2>&1
  t_rescan=$(wall "$driver" --accel --db "$db" --cache "$cache" "$dir")
  echo "rescan: $(summary "$driver" --accel --db "$db" --cache "$cache" "$dir")"

  echo
  row "run" "wall" "vs default" "vs --accel"
  row "scan_driver (pool 4)" "$t_default" "1.00x" "$(ratio "$t_default" "$t_accel")"
  row "scan_driver --accel (pool $(field "$accel_line" pool))" "$t_accel" "$(ratio "$t_accel" "$t_default")" "1.00x"
  row "scan_driver --accel, first scan, --cache" "$t_first" "$(ratio "$t_first" "$t_default")" \
    "$(ratio "$t_first" "$t_accel")"
  row "scan_driver --accel, rescan, cache filled" "$t_rescan" "$(ratio "$t_rescan" "$t_default")" \
    "$(ratio "$t_rescan" "$t_accel")"
  local t
  if command -v hashdeep >/dev/null; then
    t=$(wall hashdeep -c md5 -r -j "$jobs" "$dir")
    row "hashdeep -c md5 -r -j $jobs" "$t" "$(ratio "$t" "$t_default")" "$(ratio "$t" "$t_accel")"
    t=$(wall hashdeep -c md5 -r -j 4 "$dir")
    row "hashdeep -c md5 -r -j 4" "$t" "$(ratio "$t" "$t_default")" "$(ratio "$t" "$t_accel")"
  else
    echo "hashdeep: not installed"
  fi
  t=$(wall xargs_md5 "$dir")
  row "find | xargs -0 -P $jobs -n64 md5sum" "$t" "$(ratio "$t" "$t_default")" "$(ratio "$t" "$t_accel")"
  if command -v clamscan >/dev/null; then
    t=$(wall clamscan -r -d "$dir.hdb" --no-summary "$dir")
    row "clamscan -r -d DIR.hdb --no-summary" "$t" "$(ratio "$t" "$t_default")" "$(ratio "$t" "$t_accel")"
  else
    echo "clamscan: not installed"
  fi
  echo "(a ratio above 1 means the peer took longer than ours)"
}

scaling() {
  echo "scaling: small files, --accel; rss per file = (peak_rss - rss_before) / files"
  printf '%-8s %8s %10s %10s %14s %12s %12s %14s\n' tree files first_s rescan_s \
    first_us/file resc_us/file peak_rss_kb rss_B/file
  local n dir cache first rescan
  for n in 10000 50000 200000; do
    dir=$work/small-$n
    corpus "$dir" --files "$n" --small
    warm "$dir"
    cache=$work/scaling-cache-$n.pkl
    rm -f "$cache"
    first=$(summary "$driver" --accel --db "$dir.virus_db.txt" --cache "$cache" "$dir")
    rescan=$(summary "$driver" --accel --db "$dir.virus_db.txt" --cache "$cache" "$dir")
    python3 - "$n" "$first" "$rescan" <<'EOF'
import json, sys
n, first, rescan = sys.argv[1], json.loads(sys.argv[2]), json.loads(sys.argv[3])
f = first["files"]
per = lambda r: 1e6 * r["seconds"] / max(r["files"], 1)
grow = lambda r: 1024 * (r["peak_rss_kb"] - r["rss_before_kb"]) / max(r["files"], 1)
print("%-8s %8d %10.3f %10.3f %14.2f %12.2f %12d %7.0f/%-6.0f" % (
    n, f, first["seconds"], rescan["seconds"], per(first), per(rescan),
    first["peak_rss_kb"], grow(first), grow(rescan)))
EOF
  done
  echo "(rss_B/file: first scan (the cache grows by one record per clean file) / rescan)"

  # Files of one content: the cache keeps one record, so what grows with the tree is the scan's
  # own memory. Per file: the slope of peak RSS between the 10k and the 200k tree, which leaves
  # out the fixed costs (the pool's threads and their read buffers).
  echo "identical-content trees, pool 4 and --accel: peak RSS slope per enumerated file"
  local a line f10 p10 f200 p200
  for n in 10000 200000; do
    corpus "$work/same-$n" --files "$n" --identical
  done
  for a in "" --accel; do
    for n in 10000 200000; do
      line=$(summary "$driver" $a "$work/same-$n")
      echo "  same-$n ${a:-default}: $line"
      if [ "$n" = 10000 ]; then f10=$(field "$line" files) p10=$(field "$line" peak_rss_kb); fi
      if [ "$n" = 200000 ]; then f200=$(field "$line" files) p200=$(field "$line" peak_rss_kb); fi
    done
    awk -v a="${a:-default}" -v f1="$f10" -v p1="$p10" -v f2="$f200" -v p2="$p200" 'BEGIN {
      printf "  %s: %.0f bytes of peak RSS per enumerated file\n", a, 1024 * (p2 - p1) / (f2 - f1) }'
  done
}

case $mode in
  compare) compare ;;
  scaling) scaling ;;
  all) compare; echo; scaling ;;
  *) echo "usage: $0 [compare|scaling|all]" >&2; exit 2 ;;
esac
