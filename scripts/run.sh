#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it from the project directory, which
# is then the working directory where scan_logs.json and safe_cache.pkl are kept.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${ARDYX_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja
cmake --build "$build" --target norvek_antivirus
exec "$build/norvek_antivirus"
