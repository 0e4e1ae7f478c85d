#!/usr/bin/env bash
# ardyx-scan against clamscan and `yara -r` on one generated tree, with the same one-line hash
# list and the same one-rule YARA file, hot page cache, interleaved rounds:
#
#   bench/cli_bench.sh
#
# cli_hdb         ardyx-scan --no-cache --signatures HDB_DIR TREE   (a first scan: every file read)
# cli_hdb_rescan  ardyx-scan --signatures HDB_DIR TREE, its caches made by one run before the
#                 rounds (an unchanged tree: one status query per file)
# cli_hdb_n       ardyx-scan --no-cache --threads $(nproc) ...
# clamscan_hdb    clamscan -r -d ONE.hdb TREE   (one process, one thread)
# cli_yara        ardyx-scan --no-cache --signatures YARA_DIR TREE
# yara_r          yara -r -p $(nproc) ONE.yar TREE
#
# The hash list is the first line of the corpus's TREE.hdb (MD5:size:name), the rule the same
# digest as a YARA rule (filesize, then hash.md5). Times are wall times of whole processes
# (start, loading the lists, the scan), medians of ROUNDS; also printed: what each found, and
# how busy the host was before and after. Beside the one signature, ardyx-scan's own heuristics
# judge the corpus's scripts (their findings are counted apart). ardyx-scan judges the scan-eligible files (40
# extensions, at most 50 MiB, and on Linux executables and scripts by their first bytes);
# clamscan and yara read every file of the tree.
#
# Environment: PROFILE (medium), SEED (1), ROUNDS (5), BENCH_DIR (/var/tmp/ardyx-bench-cli),
# BUILD (build-clibench), BUILD_JOBS (3). `bash scripts/install-deps.sh --bench` installs clamscan and yara.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build-clibench}
work=${BENCH_DIR:-/var/tmp/ardyx-bench-cli}
profile=${PROFILE:-medium}
seed=${SEED:-1}
rounds=${ROUNDS:-5}
jobs=$(nproc)
for tool in clamscan yara; do
  command -v $tool >/dev/null || { echo "$tool is not installed (scripts/install-deps.sh --bench)" >&2; exit 2; }
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DARDYX_TESTS=OFF -DARDYX_BENCH=OFF >/dev/null
cmake --build "$build" --target ardyx-scan -j "${BUILD_JOBS:-3}" >/dev/null
scan=$PWD/$build/ardyx-scan
mkdir -p "$work/tmp"
export TMPDIR=$work/tmp
# The scanner's own folders, apart from the user's: no settings, no trusted list, caches here.
export XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state
rm -rf "$XDG_DATA_HOME" "$XDG_STATE_HOME"

dir=$work/$profile
python3 bench/make_corpus.py --restore "$dir"
if [ ! -f "$dir.hdb" ]; then
  rm -rf "$dir" "$dir.virus_db.txt"
  python3 bench/make_corpus.py --out "$dir" --seed "$seed" --profile "$profile"
fi

# The one-line hash list and the one rule, each alone in a folder for --signatures.
hdb_dir=$work/tmp/hdb
yara_dir=$work/tmp/yara
rm -rf "$hdb_dir" "$yara_dir"
mkdir -p "$hdb_dir" "$yara_dir"
head -n 1 "$dir.hdb" >"$hdb_dir/one.hdb"
IFS=: read -r md5 size name <"$hdb_dir/one.hdb"
printf 'import "hash"\nrule listed_%s { condition: filesize == %s and hash.md5(0, filesize) == "%s" }\n' \
  "$md5" "$size" "$md5" >"$yara_dir/one.yar"
echo "hash list: $(cat "$hdb_dir/one.hdb")"

host_load() {  # the best of three: one busy loop alone and $jobs at once
  local alone_ns=999999999999 many_ns=999999999999 t0 t
  for _ in 1 2 3; do
    t0=$(date +%s%N); bash -c 'i=0; while [ $i -lt 300000 ]; do i=$((i+1)); done'; t=$(( $(date +%s%N) - t0 ))
    [ "$t" -lt "$alone_ns" ] && alone_ns=$t
    t0=$(date +%s%N)
    for _ in $(seq "$jobs"); do bash -c 'i=0; while [ $i -lt 300000 ]; do i=$((i+1)); done' & done; wait
    t=$(( $(date +%s%N) - t0 ))
    [ "$t" -lt "$many_ns" ] && many_ns=$t
  done
  awk -v a="$alone_ns" -v m="$many_ns" -v j="$jobs" \
    'BEGIN { printf "host: busy loop alone %.2f s, %d at once %.2f s\n", a / 1e9, j, m / 1e9 }'
}

# Status 1 is "found" for all three: not a failure here.
run() { "$@" || [ $? -eq 1 ]; }
cli_hdb() { run "$scan" --json --no-cache --signatures "$hdb_dir" "$dir" >"$work/tmp/cli_hdb.json" 2>/dev/null; }
cli_hdb_rescan() { run "$scan" --json --signatures "$hdb_dir" "$dir" >"$work/tmp/cli_hdb_rescan.json" 2>/dev/null; }
cli_hdb_n() {
  run "$scan" --json --no-cache --threads "$jobs" --signatures "$hdb_dir" "$dir" \
    >"$work/tmp/cli_hdb_n.json" 2>/dev/null
}
clamscan_hdb() { run clamscan --no-summary -i -r -d "$hdb_dir/one.hdb" "$dir" >"$work/tmp/clamscan_hdb.txt" 2>/dev/null; }
cli_yara() { run "$scan" --json --no-cache --signatures "$yara_dir" "$dir" >"$work/tmp/cli_yara.json" 2>/dev/null; }
yara_r() { yara -r -p "$jobs" "$yara_dir/one.yar" "$dir" >"$work/tmp/yara_r.txt" 2>/dev/null; }

contenders=(cli_hdb cli_hdb_rescan cli_hdb_n clamscan_hdb cli_yara yara_r)
declare -A times
find "$dir" -type f -print0 | xargs -0 -P "$jobs" -n 256 cat >/dev/null
host_load
for c in "${contenders[@]}"; do $c; done  # one warm-up round; it also makes the rescan's caches
for r in $(seq "$rounds"); do
  for c in "${contenders[@]}"; do
    t0=$(date +%s%N)
    $c
    times[$c]+="$(( $(date +%s%N) - t0 )) "
  done
done
host_load

median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
summary_of() {  # FILE FIELD: a field of the last line, the summary
  python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).read().splitlines()[-1])[sys.argv[2]])' "$1" "$2"
}
by_source() {  # FILE: the findings by what found them
  python3 -c 'import collections, json, sys
c = collections.Counter(o["source"] for o in map(json.loads, open(sys.argv[1])) if o["type"] == "finding")
print(", ".join("%d by %s" % (n, s) for s, n in sorted(c.items())))' "$1"
}
printf '%s files, %s, %d processors; %d rounds\n' "$(find "$dir" -type f | wc -l)" \
  "$(du -sh "$dir" | cut -f1)" "$jobs" "$rounds"
for c in "${contenders[@]}"; do
  case $c in
    cli_*) found="$(by_source "$work/tmp/$c.json"), $(summary_of "$work/tmp/$c.json" files) files judged" ;;
    clamscan_*) found="$(grep -c ' FOUND$' "$work/tmp/$c.txt" || true) found" ;;
    yara_*) found="$(wc -l <"$work/tmp/$c.txt") found" ;;
  esac
  awk -v c="$c" -v t="$(echo "${times[$c]}" | median)" -v f="$found" -v all="${times[$c]}" 'BEGIN {
      n = split(all, r, " "); rounds = ""
      for (i = 1; i <= n; i++) rounds = rounds sprintf(" %.3f", r[i] / 1e9)
      printf "%-15s %8.3f s   %s   (rounds:%s)\n", c, t / 1e9, f, rounds
    }'
done
