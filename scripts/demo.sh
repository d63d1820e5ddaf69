#!/usr/bin/env bash
# The demo: installs Zendral into a fresh folder, starts an emulated dial-in
# server (rasd) with the callout library that krosvc -install registers,
# runs the accounting service (krosvc) while a few users dial in and move
# traffic, and shows what the service did: charges, a disconnection for an
# exhausted balance, the addresses handed out, the logs and the accounts.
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
export ZENDRAL_RAS_DIR="$demo/ras"
export ZENDRAL_COMPUTERNAME="ras1"
mkdir -p "$ZENDRAL_RAS_DIR"

section() { printf '\n=== %s ===\n' "$*"; }
# Waits until the service has logged one more start than before.
starts() { cat "$home"/logs/2*.log 2>/dev/null | grep -c 'запуск потока контроля' || true; }
wait_for_start() {
  local before=$1
  for _ in $(seq 100); do [ "$(starts)" -gt "$before" ] && return 0; sleep 0.1; done
  echo "krosvc did not start; its output:" >&2; cat "$demo/krosvc.out" >&2; return 1
}
rasctl() { "$PWD/build/bin/rasctl" "$@"; }
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

section "Installation folder $home"
(cd "$home" && ls -p | tr '\n' ' '; echo)

section "krosvc -install: the service, its event source and the callout library"
"$home/krosvc" -install
grep -A2 'AdminDLL\]' "$ZENDRAL_REGISTRY"

section "Tariff plans and settings"
cat > "$home/tariff/day.trf" <<'TRF'
#name Day
#desc Time and traffic, dearer by day
#accountlimit 0
#addrlock 10.20.0.1
#perhourparametersbegin
#monday
00-24=1,60,0,12
#tuesday
00-24=1,60,0,12
#wednesday
00-24=1,60,0,12
#thursday
00-24=1,60,0,12
#friday
00-24=1,60,0,12
#saturday
00-24=1,30,0,6
#sunday
00-24=1,30,0,6
#perhourparametersend
TRF
cat >> "$home/config/kro.cfg" <<CFG
#loggingtype 3
#loggingto 2
#usersdata 1
#userschanges 1
#logdsn Driver=SQLite3;Database=$demo/zendral.db
CFG
echo "config/kro.cfg: ended connections go to the CSV logs and, over ODBC, to the SQLite database $demo/zendral.db"
echo "tariff/day.trf: 60 per hour online and 12 per megabyte received on weekdays (half at weekends); a balance may not fall below 0"

section "The dial-in server ras1 (rasd) and its users"
"$PWD/build/bin/rasd" --registry "$ZENDRAL_REGISTRY" --pending-ms 100 >"$demo/rasd.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do rasctl state >/dev/null 2>&1 && break; sleep 0.1; done
for user in alice bob carol; do
  rasctl user add "$user" secret --dialin --full-name "User $user" >/dev/null
done
echo "users alice, bob and carol, each with the dial-in right"

# Accounts: alice and bob on the Day plan with money, carol with almost none.
before=$(starts)
"$home/krosvc" >"$demo/krosvc.out" 2>&1 &
pids+=($!)
wait_for_start "$before"
kill -TERM "${pids[1]}"; wait "${pids[1]}" || true; unset 'pids[1]'
python3 - "$home/users" <<'PY'
import struct, sys, os
folder = sys.argv[1]
money = {"alice": 100.0, "bob": 50.0, "carol": 0.05}
for name, balance in money.items():
    path = os.path.join(folder, name + ".dat")
    data = bytearray(open(path, "rb").read())
    data[20:40] = b"day".ljust(20, b"\0")
    data[240:244] = struct.pack("<f", balance)
    if name == "alice":
        data[40:60] = b"10.9.9.9".ljust(20, b"\0")
    open(path, "wb").write(bytes(data))
PY
echo "accounts created from the user list and put on plan Day: alice 100 (fixed address 10.9.9.9), bob 50, carol 0.05"
echo "plan Day hands out addresses from 10.20.0.1 on (the service writes them into config/addrlock.cfg)"

section "Running krosvc (checks every 5 seconds) while the users dial in"
before=$(starts)
"$home/krosvc" >"$demo/krosvc.out" 2>&1 &
svc=$!
pids+=($svc)
wait_for_start "$before"
for user in alice bob carol; do
  printf '%s dials in: ' "$user"; rasctl --tsv dial "$user" secret | cut -f2
done
for i in 1 2 3 4 5 6; do
  for handle in $(rasctl --tsv connections | cut -f1); do
    rasctl set "$handle" --received $((i * 400000)) --sent $((i * 50000)) >/dev/null 2>&1 || true
  done
  sleep 2.5
done

section "Who is on line now (rasctl connections)"
rasctl connections

section "Stop control (SIGTERM)"
kill -TERM "$svc"; wait "$svc" && echo "krosvc ended with status 0"

section "Service log"
cat "$home"/logs/2*.log

section "CSV log of ended connections (logs/all_connections.csv)"
cat "$home/logs/all_connections.csv" 2>/dev/null || echo "(none)"

section "Rows in the log database (SQLite over ODBC)"
python3 - "$demo/zendral.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for table, query in (("all_connections", "SELECT UserName, Duration, Sent, Received, round(Cost, 3), IP, DReason FROM all_connections"),
                     ("users_changes", "SELECT * FROM users_changes"),
                     ("users_data", "SELECT uname, tariff, money FROM users_data")):
    try:
        rows = db.execute(query).fetchall()
    except sqlite3.Error as e:
        print(f"{table}: {e}")
        continue
    print(f"{table}:")
    for row in rows:
        print("  ", row)
PY

section "config/addrlock.cfg as the service wrote it"
cat "$home/config/addrlock.cfg"

section "Accounts after the run"
python3 - "$home/users" <<'PY'
import struct, sys, os
for name in ("alice", "bob", "carol"):
    data = open(os.path.join(sys.argv[1], name + ".dat"), "rb").read()
    balance, = struct.unpack_from("<f", data, 240)
    charged, = struct.unpack_from("<f", data, 392)
    print(f"{name:6} balance {balance:8.3f}   charged in all {charged:7.3f}")
PY
echo
echo "acctdump users/alice.dat:"
"$home/acctdump" "$home/users/alice.dat" | sed -n '1,20p'

section "Addresses handed out by the callout library (logs/addrlock.log)"
cat "$home/logs/addrlock.log" 2>/dev/null || echo "(none)"

section "krosvc -remove"
"$home/krosvc" -remove

echo
echo "Demo folder kept at $demo"
