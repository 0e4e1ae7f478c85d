#!/usr/bin/env bash
# Start to window with a long activity log: the program is started in a scratch working
# directory whose scan_logs.json holds ENTRIES entries (50,505 by default, about 8.3 MB), inside
# private namespaces with an Xvfb of its own, and timed from the start until its main window is
# mapped. Each round starts from a fresh copy of the log.
#
#   bash bench/startup_bench.sh
#
# Environment: BUILD (build), ENTRIES (50505), REPEAT (5). Prints each round and the median.
# Goal: the window within 1 s with the 50k-entry log.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build}
entries=${ENTRIES:-50505}
repeat=${REPEAT:-5}

cmake --build "$build" --target norvek_antivirus >/dev/null
program=$(realpath "$build/norvek_antivirus")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Entries shaped like a busy scan history: threat lines with long names, in the file's layout.
python3 - "$work/scan_logs.json" "$entries" <<'PY'
import json, sys
path, n = sys.argv[1], int(sys.argv[2])
levels = ["info", "warning", "success", "warning"]
entries = [{"time": "2024-03-%02d %02d:%02d:%02d" % (1 + i % 28, i % 24, i % 60, i % 60),
            "level": levels[i % 4],
            "message": "发现威胁: invoice_%06d_download_copy.php - 可疑代码混淆 + Base64编码" % i}
           for i in range(n)]
with open(path, "w", encoding="utf-8") as f:
    f.write(json.dumps(entries, ensure_ascii=False, indent=2))
PY
echo "log: $entries entries, $(du -h "$work/scan_logs.json" | cut -f1)"

export ARDYX_PROGRAM=$program ARDYX_WORK=$work ARDYX_REPEAT=$repeat
unshare --net --pid --fork --mount-proc bash -c '
  set -euo pipefail
  n=$((300 + RANDOM % 300))
  Xvfb :$n -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
  for _ in $(seq 100); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done
  export DISPLAY=:$n
  python3 - <<"PY"
import os, shutil, statistics, subprocess, time
work, program = os.environ["ARDYX_WORK"], os.environ["ARDYX_PROGRAM"]
runs = []
for r in range(int(os.environ["ARDYX_REPEAT"])):
    run = os.path.join(work, "run%d" % r)
    os.makedirs(os.path.join(run, "tmp"))
    shutil.copy(os.path.join(work, "scan_logs.json"), run)
    env = dict(os.environ, TMPDIR=os.path.join(run, "tmp"),
               XDG_DATA_HOME=os.path.join(run, "data"))
    start = time.monotonic()
    p = subprocess.Popen([program], cwd=run, env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    seconds = None
    while time.monotonic() - start < 60:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Ardyx"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if found.stdout.strip():
            seconds = time.monotonic() - start
            break
        time.sleep(0.005)
    p.kill()
    p.wait()
    runs.append(seconds if seconds is not None else float("inf"))
    print("round %d: window after %.3f s" % (r + 1, runs[-1]))
print("median: window after %.3f s" % statistics.median(runs))
PY
'
