#!/usr/bin/env bash
# Builds everything and runs every test; CTest's summary is the last output.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
cd build
exec ctest --output-on-failure -j"$(nproc)" --timeout 600
