#!/usr/bin/env bash
# The scan with a YARA rule set against the `yara` command with the same rules, on one generated
# corpus with a hot page cache, in interleaved rounds:
#
#   bench/yara_bench.sh
#
# ours_none     scan_driver --accel without rules (digests and heuristics only), the baseline
# ours_yara     scan_driver (pool 4) with the rules of RULES
# ours_accel    scan_driver --accel with the rules
# yara_4        yara -r -p 4 RULES TREE
# yara_n        yara -r -p $(nproc) RULES TREE
#
# Each driver run starts with an empty clean-hash cache and rescan index (a first scan). Times
# are wall times of whole processes (start, loads, scan), medians of ROUNDS. The driver judges
# the scan-eligible files only (40 extensions, at most 50 MiB) and stops at a file's first
# matching rule; `yara -r` reads every file of the tree and evaluates every rule on each. Also
# printed: files reported by each, and how busy the host was before and after.
#
# Environment: RULES (bench/yara/patterns27.yar: the heuristic table's 27 patterns as rules),
# PROFILE (medium), SEED (1), ROUNDS (5), BENCH_DIR (/var/tmp/ardyx-bench), BUILD
# (build-scanbench). `bash scripts/install-deps.sh --bench` installs yara.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build-scanbench}
work=${BENCH_DIR:-/var/tmp/ardyx-bench}
rules=${RULES:-bench/yara/patterns27.yar}
profile=${PROFILE:-medium}
seed=${SEED:-1}
rounds=${ROUNDS:-5}
jobs=$(nproc)
command -v yara >/dev/null || { echo "yara is not installed (scripts/install-deps.sh --bench)" >&2; exit 2; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DARDYX_TESTS=OFF >/dev/null
cmake --build "$build" --target scan_driver >/dev/null
driver=$build/bench/scan_driver
mkdir -p "$work/tmp"
export TMPDIR=$work/tmp

dir=$work/$profile
python3 bench/make_corpus.py --restore "$dir"
if [ ! -f "$dir.hdb" ]; then
  rm -rf "$dir" "$dir.virus_db.txt"
  python3 bench/make_corpus.py --out "$dir" --seed "$seed" --profile "$profile"
fi
# The driver takes a folder of rule files: the one file, alone in a folder.
rules_dir=$work/tmp/yara-rules
rm -rf "$rules_dir"
mkdir -p "$rules_dir"
cp "$rules" "$rules_dir/"

host_load() {  # the best of three: one busy loop alone and $jobs at once
  local alone=9 many=9 t0 t
  for _ in 1 2 3; do
    t0=$(date +%s%N); bash -c 'i=0; while [ $i -lt 300000 ]; do i=$((i+1)); done'; t=$(( $(date +%s%N) - t0 ))
    [ "$t" -lt "${alone_ns:-999999999999}" ] && alone_ns=$t
    t0=$(date +%s%N)
    for _ in $(seq "$jobs"); do bash -c 'i=0; while [ $i -lt 300000 ]; do i=$((i+1)); done' & done; wait
    t=$(( $(date +%s%N) - t0 ))
    [ "$t" -lt "${many_ns:-999999999999}" ] && many_ns=$t
  done
  awk -v a="$alone_ns" -v m="$many_ns" -v j="$jobs" \
    'BEGIN { printf "host: busy loop alone %.2f s, %d at once %.2f s\n", a / 1e9, j, m / 1e9 }'
  unset alone_ns many_ns
}

ours_none() { "$driver" --no-bytes --accel "$dir" >"$work/tmp/ours_none.json" 2>/dev/null; }
ours_yara() { "$driver" --no-bytes --yara "$rules_dir" "$dir" >"$work/tmp/ours_yara.json" 2>/dev/null; }
ours_accel() {
  "$driver" --no-bytes --accel --yara "$rules_dir" "$dir" >"$work/tmp/ours_accel.json" 2>/dev/null
}
# yara prints one line per rule and file matched; a warning about a slow string goes to stderr.
yara_4() { yara -r -p 4 "$rules" "$dir" >"$work/tmp/yara_4.txt" 2>/dev/null; }
yara_n() { yara -r -p "$jobs" "$rules" "$dir" >"$work/tmp/yara_n.txt" 2>/dev/null; }

contenders=(ours_none ours_yara ours_accel yara_4 yara_n)
declare -A times
find "$dir" -type f -print0 | xargs -0 -P "$jobs" -n 256 cat >/dev/null
host_load
for c in "${contenders[@]}"; do $c; done  # one warm-up round
for r in $(seq "$rounds"); do
  for c in "${contenders[@]}"; do
    t0=$(date +%s%N)
    $c
    times[$c]+="$(( $(date +%s%N) - t0 )) "
  done
done
host_load

median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
declare -A med
for c in "${contenders[@]}"; do med[$c]=$(echo "${times[$c]}" | median); done
threats() { python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).read().splitlines()[-1])["threats"])' "$1"; }
files_matched() { awk '{ $1=""; print }' "$1" | sort -u | wc -l; }
printf '%s files, %s; rules %s; %d rounds\n' "$(find "$dir" -type f | wc -l)" \
  "$(du -sh "$dir" | cut -f1)" "$rules" "$rounds"
for c in "${contenders[@]}"; do
  case $c in
    ours_*) found="$(threats "$work/tmp/$c.json") threats" ;;
    *) found="$(files_matched "$work/tmp/$c.txt") files matched" ;;
  esac
  awk -v c="$c" -v t="${med[$c]}" -v y="${med[yara_n]}" -v j="$jobs" -v f="$found" \
    -v all="${times[$c]}" 'BEGIN {
      n = split(all, r, " "); rounds = ""
      for (i = 1; i <= n; i++) rounds = rounds sprintf(" %.3f", r[i] / 1e9)
      printf "%-12s %8.3f s   %5.2fx yara -p %d   %s   (rounds:%s)\n", c, t / 1e9, t / y, j, f, rounds
    }'
done
