#!/usr/bin/env bash
# A tree of archives (bench/make_archives.py: zips under the names .jar/.docm/.xlsm/.apk/.zip,
# tar.gz/.xz/.bz2, 7z and gzip streams, one in EVERY holding a listed member, half of those a
# level deeper; with EXTREMES=1 also a zip nested 20 deep and a small zip whose listed member
# follows 450 MiB of zeros) scanned by scan_driver and by clamscan with the same one-line .hdb,
# in interleaved rounds in one run. Prints, per tool, the median wall time, the peak RSS and how
# many archives it reported of those that hold the listed member.
#
#   bench/archive_bench.sh
#
# Environment: ARCHIVES (400), EVERY (20), EXTREMES (1), NAMES (eligible: see below), ROUNDS (3),
# SEED (1), BENCH_DIR (/var/tmp/ardyx-bench), BUILD (build-scanbench; a folder already configured
# is built as it is).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build-scanbench}
work=${BENCH_DIR:-/var/tmp/ardyx-bench}
rounds=${ROUNDS:-3}
archives=${ARCHIVES:-400}
every=${EVERY:-20}
extremes=()
[ "${EXTREMES:-1}" = 1 ] && extremes=(--extremes)
# NAMES=eligible: every archive's name also ends in ".jar", a name the walk admits today, so that
# each kind is reached whatever the walk's rules for the others.
[ "${NAMES:-}" = eligible ] && extremes+=(--eligible-names)

# A build folder that exists already is used as it is configured.
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DARDYX_TESTS=OFF >/dev/null
cmake --build "$build" --target scan_driver >/dev/null
driver="$build/bench/scan_driver"

dir="$work/archives-$archives${NAMES:+-$NAMES}"
mkdir -p "$work/tmp"
holding=$(python3 bench/make_archives.py "$dir" --archives "$archives" --every "$every" \
  --seed "${SEED:-1}" "${extremes[@]}")
hdb="$dir.hdb"
# The driver's signature list is the .hdb's digest alone.
cut -d: -f1 "$hdb" >"$dir.txt"

declare -A times rss found
ours() {
  /usr/bin/time -f %M -o "$work/tmp/ours.rss" "$driver" --no-bytes --db "$dir.txt" "$dir" \
    >"$work/tmp/ours.json" 2>/dev/null
  found[ours]=$(grep -c '"threat_type"' "$work/tmp/ours.json" || true)
  rss[ours]=$(tail -1 "$work/tmp/ours.rss")
}
clam() {
  /usr/bin/time -f %M -o "$work/tmp/clam.rss" clamscan -r -d "$hdb" --no-summary --infected \
    "$dir" >"$work/tmp/clam.out" 2>/dev/null || [ $? = 1 ]
  found[clam]=$(grep -c 'FOUND$' "$work/tmp/clam.out" || true)
  rss[clam]=$(tail -1 "$work/tmp/clam.rss")
}
contenders=(ours)
command -v clamscan >/dev/null && contenders+=(clam)

for ((r = 0; r < rounds; r++)); do
  for name in "${contenders[@]}"; do
    start=$(date +%s.%N)
    "$name"
    end=$(date +%s.%N)
    times[$name]+="$(echo "$end - $start" | bc) "
  done
done

median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "tree: $dir ($(find "$dir" -type f | wc -l) archives, $(du -sm "$dir" | cut -f1) MB;" \
  "$holding hold the listed member), $rounds interleaved rounds, medians"
printf '%-40s %10s %12s %8s\n' tool seconds "peak RSS MB" found
for name in "${contenders[@]}"; do
  label=$([ "$name" = ours ] && echo "scan_driver (pool 4)" || echo "clamscan -r -d DIR.hdb")
  printf '%-40s %10.2f %12d %8s\n' "$label" "$(median "${times[$name]}")" \
    "$((rss[$name] / 1024))" "${found[$name]}/$holding"
done
