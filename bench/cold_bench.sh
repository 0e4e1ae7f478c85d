#!/usr/bin/env bash
# Cold-cache benchmark: the first scan of a tree just after the kernel's caches were dropped (the
# page cache, directory entries and inodes: `sync; echo 3 > /proc/sys/vm/drop_caches`), the
# engine (through bench/scan_driver) against md5sum and hashdeep, in interleaved rounds, beside
# what the device beneath the tree can read.
#
#   bench/cold_bench.sh TREE...          (as root: it writes /proc/sys/vm/drop_caches)
#
# Per tree, ROUNDS (3) rounds; each round runs every contender once, each after its own drop,
# starting one further along the list than the round before. Contenders: scan_driver (pool 4),
# scan_driver --accel, find | xargs -0 -P N -n64 md5sum, hashdeep -c md5 -r -j4 and -jN (N the
# processors this shell may use). Printed: each one's median wall time, the bytes it reads (ours
# reads the eligible files, the peers every file) and the rate that gives.
#
# The device: the first tree's LARGEST (64) largest files read whole after a drop, with O_DIRECT
# in 4 MiB requests (dd iflag=direct) one file at a time and DEVICE_STREAMS (8) at once, and by
# cat through the system's read-ahead: sequential reads, which is what the device does best. Dropping the caches slows every
# other program on the machine for a while: the script says when it does.
#
# Environment: ROUNDS, LARGEST, DEVICE_STREAMS, BUILD (build-scanbench).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$#" -lt 1 ]; then
  echo "usage: $0 TREE..." >&2
  exit 2
fi
if [ ! -w /proc/sys/vm/drop_caches ]; then
  echo "cold_bench: needs root (writes /proc/sys/vm/drop_caches)" >&2
  exit 2
fi
build=${BUILD:-build-scanbench}
rounds=${ROUNDS:-3}
largest=${LARGEST:-64}
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DARDYX_TESTS=OFF >/dev/null
cmake --build "$build" --target scan_driver >/dev/null
driver=$build/bench/scan_driver

drop() {
  sync
  echo 3 >/proc/sys/vm/drop_caches
}

# rate BYTES NANOSECONDS: MB/s (10^6 bytes).
rate() { awk -v b="$1" -v t="$2" 'BEGIN { if (t > 0) printf "%.0f", b / 1e6 / (t / 1e9); else print "-" }'; }
now() { date +%s%N; }

device_figures() {
  local tree=$1 streams=${DEVICE_STREAMS:-8} dev list total t0 t1
  dev=$(basename "$(df --output=source "$tree" | tail -n 1)")
  echo "device $dev ($(cat "/sys/block/$dev/queue/rotational" 2>/dev/null || echo ?) rotational," \
    "scheduler $(cat "/sys/block/$dev/queue/scheduler" 2>/dev/null || echo ?)," \
    "read-ahead $(cat "/sys/block/$dev/queue/read_ahead_kb" 2>/dev/null || echo ?) KiB)"
  list=$(mktemp)
  find "$tree" -type f -printf '%s %p\n' | sort -rn | awk -v n="$largest" 'NR <= n' | cut -d' ' -f2- >"$list"
  total=$(tr '\n' '\0' <"$list" | xargs -0 stat -c %s | awk '{ s += $1 } END { printf "%.0f", s }')
  echo "  the tree's $largest largest files, $((total / 1000000)) MB, each read whole after a drop:"
  drop
  t0=$(now)
  tr '\n' '\0' <"$list" | xargs -0 -I{} dd if={} of=/dev/null bs=4M iflag=direct status=none
  t1=$(now)
  echo "    one at a time, O_DIRECT, 4 MiB requests: $(rate "$total" $((t1 - t0))) MB/s"
  drop
  t0=$(now)
  tr '\n' '\0' <"$list" | xargs -0 -P "$streams" -I{} dd if={} of=/dev/null bs=4M \
    iflag=direct status=none
  t1=$(now)
  echo "    $streams at once, O_DIRECT, 4 MiB requests: $(rate "$total" $((t1 - t0))) MB/s"
  drop
  t0=$(now)
  tr '\n' '\0' <"$list" | xargs -0 cat >/dev/null
  t1=$(now)
  echo "    one at a time by cat (the system's read-ahead): $(rate "$total" $((t1 - t0))) MB/s"
  rm -f "$list"
}

declare -A times
ours_default() { "$driver" --no-bytes --db "$db" "$tree" >/dev/null 2>&1; }
ours_accel() { "$driver" --no-bytes --accel --db "$db" "$tree" >/dev/null 2>&1; }
md5sum_xargs() { find "$tree" -type f -print0 | xargs -0 -P "$jobs" -n64 md5sum >/dev/null; }
hashdeep_4() { hashdeep -c md5 -r -j 4 "$tree" >/dev/null; }
hashdeep_n() { hashdeep -c md5 -r -j "$jobs" "$tree" >/dev/null; }
declare -A label=(
  [ours_default]="scan_driver (pool 4)"
  [ours_accel]="scan_driver --accel"
  [md5sum_xargs]="find | xargs -0 -P $jobs -n64 md5sum"
  [hashdeep_4]="hashdeep -c md5 -r -j4"
  [hashdeep_n]="hashdeep -c md5 -r -j$jobs"
)

median() {
  tr ' ' '\n' <<<"${times[$1]}" | grep . | sort -n |
    awk '{ t[NR] = $1 } END { m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2;
                              printf "%.0f", m }'
}

cold_tree() {
  tree=$1
  db=$tree.virus_db.txt
  [ -f "$db" ] || db=/dev/null
  local names=(ours_default ours_accel md5sum_xargs) all eligible r k i name t0 t1 m
  if command -v hashdeep >/dev/null; then names+=(hashdeep_4 hashdeep_n); fi
  all=$(find "$tree" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s }')
  eligible=$("$driver" --db "$db" "$tree" 2>/dev/null | tail -n 1 |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["bytes"])')
  echo "tree $tree: $(find "$tree" -type f | wc -l) files, $((all / 1000000)) MB," \
    "$((eligible / 1000000)) MB eligible; $jobs processors, $rounds rounds, load $(cut -d' ' -f1-3 /proc/loadavg)"
  for name in "${names[@]}"; do times[$name]=""; done
  echo "  dropping the caches before each run from $(date -u +%H:%M:%S) UTC"
  for ((r = 0; r < rounds; r++)); do
    for ((k = 0; k < ${#names[@]}; k++)); do
      i=$(((r + k) % ${#names[@]}))
      name=${names[$i]}
      drop
      t0=$(now)
      "$name"
      t1=$(now)
      times[$name]+=" $((t1 - t0))"
    done
    printf '.' >&2
  done
  echo >&2
  echo "  ... to $(date -u +%H:%M:%S) UTC, load $(cut -d' ' -f1-3 /proc/loadavg)"
  printf '  %-40s %9s %10s %8s\n' run median_s read_MB MB/s
  for name in "${names[@]}"; do
    m=$(median "$name")
    local bytes=$all
    case $name in ours_*) bytes=$eligible ;; esac
    printf '  %-40s %9s %10s %8s\n' "${label[$name]}" "$(awk -v m="$m" 'BEGIN { printf "%.2f", m / 1e9 }')" \
      "$((bytes / 1000000))" "$(rate "$bytes" "$m")"
  done
}

device_figures "$1"
for tree in "$@"; do cold_tree "$tree"; done
