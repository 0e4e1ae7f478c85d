#!/usr/bin/env bash
# The load of 1,000,000 hash signatures, ours beside clamscan's, in one run: makes a
# 1,000,000-line .hdb (MD5) and a 1,000,000-line .hsb (SHA-256) with names in the usual
# family-number form, and a .hdb whose names share nothing (the worst case for the names' store),
# then loads each with bench/sigset_load (release build) and with `clamscan -d FILE` on one empty
# file, ROUNDS times each (default 3), reporting seconds and peak resident memory.
#
#   bash bench/sigset_bench.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-3}"
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DARDYX_TESTS=OFF >/dev/null
cmake --build "$build" --target sigset_load >/dev/null
command -v clamscan >/dev/null || { echo "clamscan is missing (scripts/install-deps.sh --bench)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/sigset-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import random, sys
work = sys.argv[1]
rng = random.Random(26)
families = ["Win.Trojan.Agent", "Win.Malware.Zusy", "Win.Worm.Allaple", "Unix.Trojan.Mirai",
            "Html.Phishing.Bank", "Js.Downloader.Nemucod", "Doc.Dropper.Emotet",
            "Win.Ransomware.Locky", "Andr.Trojan.Hiddad", "Php.Webshell.Generic"]
def write(name, digest_bits, unique_names):
    with open(f"{work}/{name}", "w") as out:
        for i in range(1_000_000):
            digest = format(rng.getrandbits(digest_bits), f"0{digest_bits // 4}x")
            size = rng.randrange(1, 50 * 1024 * 1024)
            if unique_names:
                label = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(12))
                sig = f"Bench.Unique.{label}"
            else:
                sig = f"{families[i % len(families)]}-{1000000 + i}-0"
            out.write(f"{digest}:{size}:{sig}\n")
import os
os.makedirs(f"{work}/unique", exist_ok=True)
write("million.hdb", 128, False)
write("million.hsb", 256, False)
write("unique/million.hdb", 128, True)
PY
: > "$work/empty.txt"
# Read once so that every round, ours and clamscan's, finds the files in the page cache.
cat "$work"/million.hdb "$work"/million.hsb "$work"/unique/million.hdb >/dev/null

echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) processors, clamscan $(clamscan --version | cut -d/ -f1)"
for file in million.hdb million.hsb unique/million.hdb; do
  echo "== $file ($(du -m "$work/$file" | cut -f1) MB)"
  for r in $(seq "$rounds"); do
    echo "ours:     $("$build/bench/sigset_load" "$work/$file")"
    /usr/bin/time -f '%e %M' -o "$work/time.txt" \
      clamscan --no-summary -d "$work/$file" "$work/empty.txt" >/dev/null 2>&1 || true
    read -r secs kb < "$work/time.txt"
    echo "clamscan: {\"seconds\":$secs,\"peak_rss_kb\":$kb}"
  done
done
