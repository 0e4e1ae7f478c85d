#!/usr/bin/env bash
# Builds the project and runs the whole test suite, from a fresh machine: installs what is
# missing, configures, builds warning-free and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${ARDYX_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DARDYX_WERROR=ON
cmake --build "$build"
bash scripts/with-xvfb.sh ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300
