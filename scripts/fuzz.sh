#!/usr/bin/env bash
# Builds the fuzz targets (each zendral_fuzz line of a fuzz/CMakeLists.txt)
# with clang, libFuzzer and the address and undefined-behaviour sanitizers
# in a build tree of their own, then runs each target for SECONDS (default
# 15) from its seeds, as many at a time as there are processors. What a
# target learns stays in FOLDER/fuzz/NAME/corpus for the next run; an input
# that fails it is written to FOLDER/fuzz/NAME/. PATTERN picks targets by
# name.
#   scripts/fuzz.sh [SECONDS] [FOLDER] [PATTERN]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
folder=${2:-build/fuzz}
pattern=${3:-}

cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZENDRAL_FUZZ=ON -DZENDRAL_FUZZ_SECONDS="$seconds" >/dev/null
cmake --build "$folder" --target fuzz -j"$(nproc)"
cd "$folder"
exec ctest --output-on-failure -L fuzz -j"$(nproc)" ${pattern:+-R "$pattern"}
