#!/usr/bin/env bash
# Configures and builds what is out of date, in ./build (or in the folder
# ZENDRAL_BUILD_DIR names).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZENDRAL_BUILD_DIR:-build}
scripts/deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
