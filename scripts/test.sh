#!/usr/bin/env bash
# Builds everything and runs every test in build/ (the fuzz targets too, as
# the test "fuzz"), then builds and runs the tests again under
# AddressSanitizer with UndefinedBehaviorSanitizer (build-asan/) and under
# ThreadSanitizer (build-tsan/). Every step runs even when one before it
# failed; the last lines say how each went, and the exit status is non-zero
# when any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh || exit

steps=(tests asan tsan)
results=()
run() {
  local started=$SECONDS
  if "$@"; then results+=("passed"); else results+=("FAILED"); fi
  results[-1]+=" ($(( (SECONDS - started) / 60 )) min $(( (SECONDS - started) % 60 )) s)"
}
run bash -c 'cd build && exec ctest --output-on-failure -j"$(nproc)" --timeout 600'
run scripts/sanitize.sh address
run scripts/sanitize.sh thread

echo
status=0
for i in "${!steps[@]}"; do
  printf '%-8s %s\n' "${steps[$i]}" "${results[$i]}"
  [[ ${results[$i]} == passed* ]] || status=1
done
exit $status
