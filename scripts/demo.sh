#!/usr/bin/env bash
# The demo: installs Zendral into a fresh folder, registers the service,
# runs it for a few seconds under the service dispatcher, stops it with the
# stop control and shows what it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null

demo=$(mktemp -d /tmp/zendral-demo.XXXXXX)
home="$demo/zendral"
cmake --install build --prefix "$home" >/dev/null

# Everything the platform layer keeps lands inside the demo folder.
export ZENDRAL_REGISTRY="$demo/registry.reg"
export ZENDRAL_RUN_DIR="$demo/run"
export ZENDRAL_UNIT_DIR="$demo/systemd"
export ZENDRAL_EVENTLOG="$demo/eventlog.txt"

section() { printf '\n=== %s ===\n' "$*"; }

section "Installation folder $home"
(cd "$home" && find . -maxdepth 1 | sort | sed 's|^\./||' | grep -v '^\.$' | tr '\n' ' '; echo)

section "krosvc -install"
"$home/krosvc" -install

section "Registry entries written by the installation ($ZENDRAL_REGISTRY)"
cat "$ZENDRAL_REGISTRY"

section "Starting the service in the foreground"
"$home/krosvc" &
pid=$!
sleep 4
section "Service status file"
cat "$ZENDRAL_RUN_DIR/zendral.status" || true

section "Stop control (SIGTERM)"
kill -TERM "$pid"
wait "$pid" && echo "krosvc ended with status 0"

section "Service log $(ls "$home"/logs/*.log)"
cat "$home"/logs/*.log

section "Event log"
cat "$ZENDRAL_EVENTLOG"

section "krosvc -remove"
"$home/krosvc" -remove

echo
echo "Demo folder kept at $demo"
