#!/usr/bin/env bash
# Builds everything with a sanitizer and runs the unit and process tests
# under it:
#   address  AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer, in build-asan
#   thread   ThreadSanitizer, in build-tsan
# Every report, also one of a program that a test started, is written to
# FOLDER/sanitizer/report.PID, printed at the end and fails the run.
#   scripts/sanitize.sh address|thread
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  address) folder=build-asan ;;
  thread) folder=build-tsan ;;
  *) echo "usage: $0 address|thread" >&2; exit 2 ;;
esac
# The AddressSanitizer tree is built with clang, which also checks the
# locking annotations (-Wthread-safety, errors); the ThreadSanitizer tree
# with the default compiler.
compilers=()
if [ "$1" = address ]; then
  compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi

# -O1 and line tables only: the reports name files and lines, and the
# build takes far less time than with full debug information. The
# benchmarks are left out; they are no tests.
cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENDRAL_SANITIZE="$1" "${compilers[@]}" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DZENDRAL_BENCH=OFF >/dev/null
cmake --build "$folder" -j"$(nproc)"

reports="$PWD/$folder/sanitizer"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="log_path=$reports/report:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="log_path=$reports/report:print_stacktrace=1"
export TSAN_OPTIONS="log_path=$reports/report:second_deadlock_stack=1"

# Not run here:
#   fuzz  the fuzz targets carry their own sanitizers (scripts/fuzz.sh);
#         the test exists only in the normal build.
status=0
(cd "$folder" && ctest --output-on-failure -j"$(nproc)" --timeout 900) || status=$?

if compgen -G "$reports/report.*" >/dev/null; then
  for report in "$reports"/report.*; do
    echo "=== $report"
    cat "$report"
  done
  echo "$1 sanitizer: $(ls "$reports" | wc -l) report(s) in $reports"
  status=1
fi
exit $status
