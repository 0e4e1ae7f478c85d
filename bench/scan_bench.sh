#!/usr/bin/env bash
# Whole-scan benchmark: the engine's parallel scan (through bench/scan_driver) against the tools
# a user would pick instead, on generated corpora and a hot page cache.
#
#   bench/scan_bench.sh [compare|rescan|plot|scaling|bigtree|all]      (default: compare)
#
# compare  interleaved rounds, on one corpus, of: scan_driver (pool 4), scan_driver --accel,
#          find | xargs -0 -P $(nproc) -n64 md5sum, hashdeep -c md5 -r -j4 and -j $(nproc), and
#          clamscan -r with the corpus's listed digests as its only database (a .hdb written by
#          make_corpus.py; nothing is downloaded). Peers that are not installed are left out.
#          Prints each median wall time and its ratio to md5sum, to hashdeep -j4 and to ours, and
#          how busy the host was before and after the rounds (see host_load).
# rescan   a rescan of an unchanged tree (the clean-hash cache, and the rescan index when the
#          driver keeps one, filled by a first scan) against find TREE -type f -printf
#          '%s %T@\n', in interleaved rounds beside a first scan; then 1 % of the eligible files
#          are rewritten and a rescan must report every one of them (their new digests are
#          added to the signature list); the tree is put back afterwards.
# plot     trees of SIZES files: median time per file of ours (default, --accel, rescan) and of
#          the peers, written to a table and drawn by gnuplot as a PNG (PLOT, default
#          BENCH_DIR/results/scan_time_per_file.png).
# scaling  trees of 10k, 50k and 300k small files: peak RSS per enumerated file, the time per
#          file of a first scan and of a rescan with the cache (and the index) filled, and the
#          bytes the first scan wrote against the final cache file's size.
# bigtree  trees of BIGTREE_SIZES small files (default "100000 1000000", three in four eligible):
#          a first scan with an empty cache and index (--accel), its time per file, its peak RSS
#          per enumerated file and the index's records; a rescan's content reads (files read
#          again: 0 when the index holds every unchanged file); then interleaved rounds of the
#          first scan, the rescans (pool 4, --accel) and find -printf. The trees are big (a
#          million files take 4 GB of blocks): BIGTREE_REMOVE=1 removes each one afterwards.
# all      compare, rescan and plot.
#
# Environment: PROFILE (small 2k files, medium 20k, large 160k, bigfiles 20k whose bytes are mostly
# in files of 4 to 50 MiB; default medium), FILES (overrides
# the profile's count), SEED (1), ROUNDS (5), CLAM_ROUNDS (3; clamscan is slow; 0 leaves it out),
# SIZES ("1000 5000 20000"), BENCH_DIR (/var/tmp/ardyx-bench: corpora stay out of the
# checkout), BUILD (build-scanbench), PLOT. `bash scripts/install-deps.sh --bench` installs the
# peers and gnuplot.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-compare}
build=${BUILD:-build-scanbench}
work=${BENCH_DIR:-/var/tmp/ardyx-bench}
seed=${SEED:-1}
rounds=${ROUNDS:-5}
clam_rounds=${CLAM_ROUNDS:-3}
jobs=$(nproc)
# corpus_args: what make_corpus.py is given beside the count; corpus_tag: the corpus folder's
# name before the count (the bigfiles tree has as many files as the medium one).
corpus_args=()
corpus_tag=corpus
case ${PROFILE:-medium} in
  small) profile_files=2000 ;;
  medium) profile_files=20000 ;;
  large) profile_files=160000 ;;
  bigfiles) profile_files=20000 corpus_args=(--profile bigfiles) corpus_tag=bigfiles ;;
  *) echo "unknown PROFILE: $PROFILE (small, medium, large or bigfiles)" >&2; exit 2 ;;
esac
files=${FILES:-$profile_files}
sizes=${SIZES:-1000 5000 20000}
results=$work/results

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DARDYX_TESTS=OFF >/dev/null
cmake --build "$build" --target scan_driver >/dev/null
driver=$build/bench/scan_driver
mkdir -p "$work/tmp" "$results"
# What the scans put in the temporary directory stays in the work folder, out of /tmp.
export TMPDIR=$work/tmp

# corpus DIR ARGS...: generates DIR (and DIR.virus_db.txt, DIR.hdb) unless it is complete.
corpus() {
  local dir=$1
  shift
  python3 bench/make_corpus.py --restore "$dir"  # an earlier rescan run cut short
  if [ ! -f "$dir.hdb" ]; then
    rm -rf "$dir" "$dir.virus_db.txt"
    python3 bench/make_corpus.py --out "$dir" --seed "$seed" "$@"
  fi
}

warm() { find "$1" -type f -print0 | xargs -0 -P "$jobs" -n 256 cat >/dev/null; }

tree_files() { find "$1" -type f | wc -l; }

# field JSON NAME: one number from the driver's last line.
field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }

# scan_ns FILE: the driver's own scan time, in nanoseconds, from the last line of its output.
scan_ns() {
  python3 -c 'import json,sys; print(round(1e9 * json.loads(sys.argv[1])["seconds"]))' \
    "$(tail -n 1 "$1")"
}

# summary: the driver's last line for one run.
summary() { "$@" 2>/dev/null | tail -n 1; }

# --- the contenders: each runs one whole pass over $dir, output discarded --------------------
# A contender that fails stops the benchmark rather than giving a time for work not done.
# The driver's lines go to $work/tmp/NAME.json: its last line holds its own figure for the scan
# alone, without the process's start, the signature list and the byte count it adds at the end.
ours_default() { "$driver" --no-bytes --db "$db" "$dir" >"$work/tmp/$FUNCNAME.json" 2>/dev/null; }
ours_accel() { "$driver" --no-bytes --accel --db "$db" "$dir" >"$work/tmp/$FUNCNAME.json" 2>/dev/null; }
ours_first() {
  rm -f "$first_cache" "$(index_of "$first_cache")"
  "$driver" --no-bytes --accel --db "$db" --cache "$first_cache" $(index_args "$first_cache") "$dir" \
    >"$work/tmp/$FUNCNAME.json" 2>/dev/null
}
ours_rescan() {
  "$driver" --no-bytes --db "$db" --cache "$cache" $(index_args "$cache") "$dir" \
    >"$work/tmp/$FUNCNAME.json" 2>/dev/null
}
ours_rescan_accel() {
  "$driver" --no-bytes --accel --db "$db" --cache "$cache" $(index_args "$cache") "$dir" \
    >"$work/tmp/$FUNCNAME.json" 2>/dev/null
}
md5sum_xargs() { find "$dir" -type f -print0 | xargs -0 -P "$jobs" -n64 md5sum >/dev/null; }
hashdeep_4() { hashdeep -c md5 -r -j 4 "$dir" >/dev/null; }
hashdeep_n() { hashdeep -c md5 -r -j "$jobs" "$dir" >/dev/null; }
# Status 1 means "found something": the listed digests are in the tree.
clamscan_hdb() {
  clamscan -r -d "$dir.hdb" --no-summary --infected "$dir" >/dev/null 2>&1 || [ $? = 1 ]
}
find_printf() { find "$dir" -type f -printf '%s %T@\n' >/dev/null; }

declare -A label=(
  [ours_default]="scan_driver (pool 4)"
  [ours_accel]="scan_driver --accel (pool $(( (jobs > 4 ? jobs : 4) * 3 )))"
  [ours_first]="scan_driver --accel, first scan, empty cache"
  [ours_rescan]="scan_driver rescan (pool 4)"
  [ours_rescan_accel]="scan_driver --accel rescan"
  [md5sum_xargs]="find | xargs -0 -P $jobs -n64 md5sum"
  [hashdeep_4]="hashdeep -c md5 -r -j4"
  [hashdeep_n]="hashdeep -c md5 -r -j$jobs"
  [clamscan_hdb]="clamscan -r -d DIR.hdb"
  [find_printf]="find -type f -printf '%s %T@\\n'"
)

# The rescan index beside a cache file, as the engine names it.
index_of() { echo "${1%.pkl}.idx"; }
# The driver's index option, when it has one; otherwise the engine decides by itself.
index_args() { if [ "$driver_has_index" = 1 ]; then echo "--index $(index_of "$1")"; fi; }
driver_has_index=0
if "$driver" --help 2>&1 | grep -q -- '--index'; then driver_has_index=1; fi

peers() {
  local p=(md5sum_xargs)
  if command -v hashdeep >/dev/null; then p+=(hashdeep_4 hashdeep_n); fi
  if [ "${1:-}" = with-clam ] && [ "$clam_rounds" -gt 0 ] && command -v clamscan >/dev/null; then
    p+=(clamscan_hdb)
  fi
  echo "${p[@]}"
}

declare -A times scan_times

# rounds N NAME...: N interleaved rounds; each round runs every contender once, starting one
# further along the list than the round before, so that no contender always runs first or right
# after the same neighbour. clamscan_hdb takes part in the first CLAM_ROUNDS rounds only.
run_rounds() {
  local n=$1
  shift
  local names=("$@") count=$# r i k name start end
  for name in "${names[@]}"; do
    times[$name]=""
    scan_times[$name]=""
    rm -f "$work/tmp/$name.json"
  done
  for ((r = 0; r < n; r++)); do
    for ((k = 0; k < count; k++)); do
      i=$(((r + k) % count))
      name=${names[$i]}
      if [ "$name" = clamscan_hdb ] && [ "$r" -ge "$clam_rounds" ]; then continue; fi
      start=$(date +%s%N)
      if ! "$name"; then
        echo "$name failed on $dir" >&2
        exit 1
      fi
      end=$(date +%s%N)
      times[$name]+=" $((end - start))"
      if [ -s "$work/tmp/$name.json" ]; then
        scan_times[$name]+=" $(scan_ns "$work/tmp/$name.json")"
      fi
    done
    printf '.' >&2
  done
  echo >&2
}

# median NAME [scan]: the median of a contender's wall times (or of the driver's own scan
# times), in seconds; "-" when there are none.
median() {
  local list=${times[$1]}
  if [ "${2:-}" = scan ]; then list=${scan_times[$1]:-}; fi
  if [ -z "${list// /}" ]; then echo -; return; fi
  tr ' ' '\n' <<<"$list" | grep . | sort -n |
    awk '{ t[NR] = $1 } END { m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2;
                              printf "%.3f", m / 1e9 }'
}
spread() {
  tr ' ' '\n' <<<"${times[$1]}" | grep . | sort -n |
    awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f-%.3f", lo / 1e9, hi / 1e9 }'
}
ratio() {
  awk -v a="$1" -v b="${2:-0}" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }'
}

# host_load: how long one fixed busy loop takes alone and $jobs copies of it at once, the best of
# three tries each, in seconds. The shared machines' hosts are at times oversubscribed, and then
# peers made of many processes (md5sum) slow more than one process with threads, so a run's ratios
# compare only with those of runs at similar readings. (Even on a quiet host the copies at once
# can take longer than one alone: one thread may have a core and its boost to itself.)
busy_loop() { bash -c 'for ((i = 0; i < 200000; i++)); do :; done'; }
host_load() {
  local one=0 all=0 t0 t1 k j pids
  for ((k = 0; k < 3; k++)); do
    t0=$(date +%s%N)
    busy_loop
    t1=$(date +%s%N)
    if [ "$one" -eq 0 ] || [ $((t1 - t0)) -lt "$one" ]; then one=$((t1 - t0)); fi
    pids=()
    t0=$(date +%s%N)
    for ((j = 0; j < jobs; j++)); do
      busy_loop &
      pids+=($!)
    done
    wait "${pids[@]}"
    t1=$(date +%s%N)
    if [ "$all" -eq 0 ] || [ $((t1 - t0)) -lt "$all" ]; then all=$((t1 - t0)); fi
  done
  awk -v a="$all" -v b="$one" -v n="$jobs" 'BEGIN { printf "%.2f s alone, %d at once %.2f s", b / 1e9, n, a / 1e9 }'
}

compare() {
  dir=$work/$corpus_tag-$files
  db=$dir.virus_db.txt
  corpus "$dir" --files "$files" "${corpus_args[@]}"
  warm "$dir"
  echo "corpus: $dir ($(tree_files "$dir") files, $(du -sh "$dir" | cut -f1)), $jobs processors," \
    "$rounds interleaved rounds (clamscan: $clam_rounds), medians"
  echo "driver: $(summary "$driver" --db "$db" "$dir")"
  echo "driver --accel: $(summary "$driver" --accel --db "$db" "$dir")"
  local names=(ours_default ours_accel $(peers with-clam)) load_before
  load_before=$(host_load)
  run_rounds "$rounds" "${names[@]}"
  echo "host, a busy loop: $load_before before the rounds; $(host_load) after"

  local md5 hd4 def acc name t out=$results/compare-$files.tsv
  md5=$(median md5sum_xargs)
  hd4=$( [ -n "${times[hashdeep_4]:-}" ] && median hashdeep_4 || echo 0)
  def=$(median ours_default)
  acc=$(median ours_accel)
  printf '%-40s %9s %15s %10s %10s %10s %10s %8s\n' run median_s min-max_s "/md5sum" \
    "/hashdeep4" "/default" "/accel" scan_s
  printf 'run\tmedian_s\tmin_max_s\tscan_s\n' >"$out"
  for name in "${names[@]}"; do
    t=$(median "$name")
    printf '%-40s %9s %15s %10s %10s %10s %10s %8s\n' "${label[$name]}" "$t" "$(spread "$name")" \
      "$(ratio "$t" "$md5")" "$(ratio "$t" "$hd4")" "$(ratio "$t" "$def")" "$(ratio "$t" "$acc")" \
      "$(median "$name" scan)"
    printf '%s\t%s\t%s\t%s\n' "${label[$name]}" "$t" "$(spread "$name")" \
      "$(median "$name" scan)" >>"$out"
  done
  command -v hashdeep >/dev/null || echo "hashdeep: not installed"
  command -v clamscan >/dev/null || echo "clamscan: not installed"
  echo "(ratios: this run's median wall time divided by that run's; below 1 means faster."
  echo " scan_s: the driver's own median figure for the scan alone)"
  echo "table: $out"
}

rescan() {
  dir=$work/$corpus_tag-$files
  corpus "$dir" --files "$files" "${corpus_args[@]}"
  db=$work/rescan-$files.virus_db.txt
  cp "$dir.virus_db.txt" "$db"
  cache=$work/rescan-cache-$files.pkl
  first_cache=$work/rescan-first-$files.pkl
  rm -f "$cache" "$(index_of "$cache")"
  warm "$dir"
  echo "corpus: $dir ($(tree_files "$dir") files), $jobs processors, $rounds interleaved rounds"
  # Fill the cache (and the index) with a first scan, as a user's first scan would.
  local rescan_cmd=("$driver" --accel --db "$db" --cache "$cache" $(index_args "$cache") "$dir")
  echo "first scan: $(summary "${rescan_cmd[@]}")"
  if [ -f "$(index_of "$cache")" ]; then
    echo "rescan index: $(index_of "$cache"), $(stat -c %s "$(index_of "$cache")") bytes"
  else
    echo "rescan index: none written (this driver rescans with the clean-hash cache alone," \
      "so every file is read again)"
  fi
  echo "rescan: $(summary "${rescan_cmd[@]}")"
  local names=(ours_rescan ours_rescan_accel find_printf ours_first)
  run_rounds "$rounds" "${names[@]}"
  local fp name t
  fp=$(median find_printf)
  printf '%-46s %9s %15s %10s %8s\n' run median_s min-max_s "/find" scan_s
  for name in "${names[@]}"; do
    t=$(median "$name")
    printf '%-46s %9s %15s %10s %8s\n' "${label[$name]}" "$t" "$(spread "$name")" \
      "$(ratio "$t" "$fp")" "$(median "$name" scan)"
  done

  # 1 % of the eligible files rewritten: the rescan must report each one by its new digest.
  trap 'python3 bench/make_corpus.py --restore "$dir"' EXIT
  python3 bench/make_corpus.py --change "$dir" --fraction 0.01 --seed "$seed"
  cat "$dir.changed.txt" >>"$db"
  local start end report=$work/tmp/rescan-changed.jsonl
  start=$(date +%s%N)
  "$driver" --accel --db "$db" --cache "$cache" $(index_args "$cache") "$dir" >"$report" 2>/dev/null
  end=$(date +%s%N)
  python3 - "$dir.changed.txt" "$(( (end - start) / 1000000 ))" "$report" <<'EOF'
import json, sys
changed = set(open(sys.argv[1]).read().split())
found = set()
for line in open(sys.argv[3]):
    r = json.loads(line)
    if r.get("source") == "md5" and r.get("md5") in changed:
        found.add(r["md5"])
print("1%% changed: %d of %d changed files reported, rescan %s ms" % (
    len(found), len(changed), sys.argv[2]))
if found != changed:
    sys.exit("changed files missed: %d" % len(changed - found))
EOF
  python3 bench/make_corpus.py --restore "$dir"
  trap - EXIT
}

plot() {
  local data=$results/scan_time_per_file.dat png=${PLOT:-$results/scan_time_per_file.png}
  local names=(ours_default ours_accel ours_rescan_accel $(peers with-clam) find_printf)
  local n name count
  declare -A per_file
  for n in $sizes; do
    dir=$work/corpus-$n
    db=$dir.virus_db.txt
    cache=$work/plot-cache-$n.pkl
    corpus "$dir" --files "$n"
    warm "$dir"
    rm -f "$cache" "$(index_of "$cache")"
    "$driver" --accel --db "$db" --cache "$cache" $(index_args "$cache") "$dir" >/dev/null 2>&1
    count=$(tree_files "$dir")
    echo "tree of $n files ($count in all, $(du -sh "$dir" | cut -f1))"
    run_rounds "$rounds" "${names[@]}"
    for name in "${names[@]}"; do
      per_file[$name]+="$count $(awk -v s="$(median "$name")" -v c="$count" \
        'BEGIN { printf "%.3f", 1e6 * s / c }')"$'\n'
    done
  done
  # One block per contender, its title on its first line, for gnuplot's `index`.
  : >"$data"
  for name in "${names[@]}"; do
    # Titles are gnuplot strings in double quotes: their backslashes doubled.
    printf '"%s" "us/file"\n%s\n\n' "${label[$name]//\\/\\\\}" "${per_file[$name]}" >>"$data"
  done
  echo "time per file (us), by tree size:"
  cat "$data"
  if command -v gnuplot >/dev/null; then
    gnuplot -e "data='$data'; out='$png'; blocks=${#names[@]}" bench/plot_scan.gp
    echo "plot: $png"
  else
    echo "gnuplot: not installed, no plot (scripts/install-deps.sh --bench)"
  fi
}

scaling() {
  echo "scaling: small files, --accel; rss per file = (peak_rss - rss_before) / files"
  printf '%-8s %8s %10s %10s %14s %12s %12s %14s %18s\n' tree files first_s rescan_s \
    first_us/file resc_us/file peak_rss_kb rss_B/file cache_written/size
  local n dir cache first rescan
  for n in 10000 50000 300000; do
    dir=$work/small-$n
    corpus "$dir" --files "$n" --small
    warm "$dir"
    cache=$work/scaling-cache-$n.pkl
    rm -f "$cache" "$(index_of "$cache")"
    first=$(summary "$driver" --accel --db "$dir.virus_db.txt" --cache "$cache" "$dir")
    local index_size=0 cache_size
    if [ -f "$(index_of "$cache")" ]; then index_size=$(stat -c %s "$(index_of "$cache")"); fi
    cache_size=$(stat -c %s "$cache")
    rescan=$(summary "$driver" --accel --db "$dir.virus_db.txt" --cache "$cache" "$dir")
    python3 - "$n" "$first" "$rescan" "$index_size" "$cache_size" <<'EOF'
import json, sys
n, first, rescan = sys.argv[1], json.loads(sys.argv[2]), json.loads(sys.argv[3])
index_size, cache_size = int(sys.argv[4]), int(sys.argv[5])
# The cache's saves: what the scan wrote less the index's one save at its end, plus the final
# save after the scan (the file's size), against that final size.
written = first.get("scan_bytes_written", -1)
cache_ratio = "-" if written < 0 else "%.2fx" % ((written - index_size + cache_size) / cache_size)
f = first["files"]
per = lambda r: 1e6 * r["seconds"] / max(r["files"], 1)
grow = lambda r: 1024 * (r["peak_rss_kb"] - r["rss_before_kb"]) / max(r["files"], 1)
print("%-8s %8d %10.3f %10.3f %14.2f %12.2f %12d %7.0f/%-6.0f %18s" % (
    n, f, first["seconds"], rescan["seconds"], per(first), per(rescan),
    first["peak_rss_kb"], grow(first), grow(rescan), cache_ratio))
EOF
  done
  echo "(rss_B/file: first scan (the cache grows by one record per clean file) / rescan)"

  # Files of one content: the cache keeps one record, so what grows with the tree is the scan's
  # own memory. Per file: the slope of peak RSS between the 10k and the 300k tree, which leaves
  # out the fixed costs (the pool's threads and their read buffers).
  echo "identical-content trees, pool 4 and --accel: peak RSS slope per enumerated file"
  local a line f10 p10 f200 p200
  for n in 10000 300000; do
    corpus "$work/same-$n" --files "$n" --identical
  done
  for a in "" --accel; do
    for n in 10000 300000; do
      line=$(summary "$driver" $a "$work/same-$n")
      echo "  same-$n ${a:-default}: $line"
      if [ "$n" = 10000 ]; then f10=$(field "$line" files) p10=$(field "$line" peak_rss_kb); fi
      if [ "$n" = 300000 ]; then f200=$(field "$line" files) p200=$(field "$line" peak_rss_kb); fi
    done
    awk -v a="${a:-default}" -v f1="$f10" -v p1="$p10" -v f2="$f200" -v p2="$p200" 'BEGIN {
      printf "  %s: %.0f bytes of peak RSS per enumerated file\n", a, 1024 * (p2 - p1) / (f2 - f1) }'
  done
}

bigtree() {
  local n first again fp name t
  for n in ${BIGTREE_SIZES:-100000 1000000}; do
    dir=$work/small-$n
    corpus "$dir" --files "$n" --small
    db=$dir.virus_db.txt
    cache=$work/bigtree-cache-$n.pkl
    first_cache=$work/bigtree-first-$n.pkl
    warm "$dir"
    rm -f "$cache" "$(index_of "$cache")"
    first=$(summary "$driver" --no-bytes --accel --db "$db" --cache "$cache" \
      $(index_args "$cache") "$dir")
    again=$(summary "$driver" --no-bytes --accel --db "$db" --cache "$cache" \
      $(index_args "$cache") "$dir")
    echo "tree of $n files ($(tree_files "$dir") in all), $jobs processors, load: $(host_load)"
    python3 - "$first" "$again" <<'EOF2'
import json, sys
first, again = json.loads(sys.argv[1]), json.loads(sys.argv[2])
f = first["files"]
print("  first scan: %d eligible files, %.3f s, %.2f us/file, peak RSS %d kB = %.0f B/file"
      " (%.0f B/file above the start), index %d records" % (
          f, first["seconds"], 1e6 * first["seconds"] / f, first["peak_rss_kb"],
          1024 * first["peak_rss_kb"] / f,
          1024 * (first["peak_rss_kb"] - first["rss_before_kb"]) / f, first["index_records"]))
print("  rescan: %.3f s, %.2f us/file, %d files read again, peak RSS %d kB" % (
    again["seconds"], 1e6 * again["seconds"] / f, again["content_reads"], again["peak_rss_kb"]))
EOF2
    run_rounds "$rounds" ours_rescan ours_rescan_accel find_printf ours_first
    fp=$(median find_printf)
    printf '  %-46s %9s %15s %10s %8s\n' run median_s min-max_s "/find" scan_s
    for name in ours_rescan ours_rescan_accel find_printf ours_first; do
      t=$(median "$name")
      printf '  %-46s %9s %15s %10s %8s\n' "${label[$name]}" "$t" "$(spread "$name")" \
        "$(ratio "$t" "$fp")" "$(median "$name" scan)"
    done
    if [ "${BIGTREE_REMOVE:-0}" = 1 ]; then
      rm -rf "$dir" "$dir.virus_db.txt" "$dir.hdb" "$cache" "$(index_of "$cache")" \
        "$first_cache" "$(index_of "$first_cache")"
    fi
  done
}

case $mode in
  compare) compare ;;
  bigtree) bigtree ;;
  rescan) rescan ;;
  plot) plot ;;
  scaling) scaling ;;
  all) compare; echo; rescan; echo; plot ;;
  *) echo "usage: $0 [compare|rescan|plot|scaling|bigtree|all]" >&2; exit 2 ;;
esac
