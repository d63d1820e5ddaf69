#!/usr/bin/env bash
# The demo: builds Zendral, installs it into a fresh folder, starts two
# emulated dial-in servers (rasd: the local ras1 and a remote ras2) that load
# the callout library krosvc -install registers, runs the accounting service
# (krosvc) with sample tariff plans while a few dozen users dial in and move
# traffic, and shows what the service did: what each user costs, who was cut
# off and why, plan moves, mail, logs, database rows, addresses handed out.
# Stops everything at the end and keeps the demo folder for a look around.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZENDRAL_BUILD_DIR:-build}
demo=$(mktemp -d /tmp/zendral-demo.XXXXXX)
home="$demo/zendral"

section() { printf '\n=== %s ===\n' "$*"; }
say() { printf '%s\n' "$*"; }

section "Building (scripts/build.sh)"
say "the first time this installs Debian packages and builds everything: several minutes (log: $demo/build.log)"
if ! scripts/build.sh >"$demo/build.log" 2>&1; then
  tail -n 40 "$demo/build.log"; exit 1
fi
cmake --install "$build" --prefix "$home" >/dev/null
say "built in $build/ and installed into $home"

# Everything the platform layer keeps lands inside the demo folder.
export ZENDRAL_REGISTRY="$demo/registry.reg"
export ZENDRAL_RUN_DIR="$demo/run"
export ZENDRAL_UNIT_DIR="$demo/systemd"
export ZENDRAL_EVENTLOG="$demo/eventlog.txt"
export ZENDRAL_RAS_DIR="$demo/ras"
export ZENDRAL_COMPUTERNAME="ras1"
mkdir -p "$ZENDRAL_RAS_DIR" "$demo/mail"

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
rasctl() { "$home/rasctl" "$@"; }
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
log_text() { cat "$home"/logs/2*.log 2>/dev/null || true; }
wait_for() {  # wait_for SECONDS DESCRIPTION COMMAND...: polls the command until it succeeds
  local seconds=$1 what=$2; shift 2
  for _ in $(seq $((seconds * 10))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  say "timed out waiting for $what" >&2; return 1
}
port=$(free_port)
kroquery() { "$home/kroquery" -p "$port" "$@"; }
# A connection table with the first three generated users standing for all of them.
brief() {
  awk '/^[0-9]+ +traffic/ { if (++n <= 3) print; else if (n == 4) print "...   (the other generated users alike)"; next } { print }'
}

section "The installation folder"
(cd "$home" && ls -p | tr '\n' ' '; echo)
say "krosvc: the accounting service    addrlock.so: the callout library the dial-in server loads"
say "rasd, rasctl: an emulated dial-in server and its control tool    kroquery: the management client"

section "krosvc -install: the service, its event source and the callout library"
"$home/krosvc" -install
say "registered with the dial-in servers (registry $ZENDRAL_REGISTRY):"
grep -A2 'AdminDLL\]' "$ZENDRAL_REGISTRY" | sed 's/^/  /'
say "systemd unit written (systemctl start zendral would run it): $(ls "$ZENDRAL_UNIT_DIR")"

section "Two dial-in servers: ras1 (this computer) and ras2 (a remote one, 8 modems)"
"$home/rasd" --pending-ms 100 >"$demo/ras1.log" 2>&1 &
pids+=($!)
"$home/rasd" --name ras2 --version 4 --ports COM:8:modem:33600 --pool 10.2.0.1 --pending-ms 100 \
  >"$demo/ras2.log" 2>&1 &
pids+=($!)
wait_for 10 "ras1" rasctl state
wait_for 10 "ras2" rasctl -s '\\ras2' state
for server in ras1 ras2; do
  rasctl -s "\\\\$server" group add dialup --comment "Dial-up customers" >/dev/null
  for user in alice bob carol; do
    rasctl -s "\\\\$server" user add "$user" secret --dialin --full-name "User ${user^}" --group dialup >/dev/null
  done
done
for i in $(seq 24); do
  rasctl user add "traffic$i" traffic --dialin --group dialup --comment "generated user" >/dev/null
done
say "group dialup on both servers: alice, bob and carol (password secret) on both, traffic1..traffic24 on ras1"
say "the accounts server is ras1: krosvc creates an account for each of its users at start"

section "Tariff plans (tariff/*.trf)"
# The per-hour block with one line for every day and the holiday row.
every_day() {
  echo '#perhourparametersbegin'
  for day in monday tuesday wednesday thursday friday saturday sunday holiday; do printf '#%s\n%s\n' "$day" "$1"; done
  echo '#perhourparametersend'
}
cat > "$home/tariff/daynight.trf" <<'TRF'
#name daynight
#desc Day and night: online time and traffic, cheaper at night, weekends and holidays
#defmoney 100
#accountlimit 0
#enableholidays 1
#addrlock 10.20.0.1
#perhourparametersbegin
#monday
00-08=1,10,0,0.5
08-20=1,30,1,2
20-24=1,10,0,0.5
#tuesday
00-08=1,10,0,0.5
08-20=1,30,1,2
20-24=1,10,0,0.5
#wednesday
00-08=1,10,0,0.5
08-20=1,30,1,2
20-24=1,10,0,0.5
#thursday
00-08=1,10,0,0.5
08-20=1,30,1,2
20-24=1,10,0,0.5
#friday
00-08=1,10,0,0.5
08-20=1,30,1,2
20-24=1,10,0,0.5
#saturday
00-24=1,10,0,0.5
#sunday
00-24=1,10,0,0.5
#holiday
00-24=1,5,0,0
#perhourparametersend
TRF
cat > "$home/tariff/prepaid.trf" <<'TRF'
#name prepaid
#desc Prepaid: 60 an hour and 5 a megabyte received; cut off when the money is gone
#defmoney 0.5
#accountlimit 0
#sendwarn 2
#1warn 0.4
#2warn 0.2
#actionwhen 1
#actiontypemoney 8
#movetogroupmoney blocked
#addrlock 10.30.0.1
TRF
every_day "00-24=1,60,0,5" >> "$home/tariff/prepaid.trf"
cat > "$home/tariff/quota.trf" <<'TRF'
#name quota
#desc Quota: 2 MB and 30 minutes included for 6 an hour; then moved to plan metered
#defmoney 20
#accountlimit 0
#traftotal 2048
#timetotal 30
#actionwhen 6
#actiontypetime 8
#actiontypetraf 8
#movetogrouptime metered
#movetogrouptraf metered
#moveflagstime 1
#moveflagstraf 1
#addrlock 10.40.0.1
TRF
every_day "00-24=1,6,0,0" >> "$home/tariff/quota.trf"
cat > "$home/tariff/metered.trf" <<'TRF'
#name metered
#desc Metered: 12 an hour and 4 a megabyte received
#accountlimit 0
#addrlock 10.40.1.1
TRF
every_day "00-24=1,12,0,4" >> "$home/tariff/metered.trf"
cat > "$home/tariff/blocked.trf" <<'TRF'
#name blocked
#desc No hour allowed: for accounts that ran out of money
#defacceptcn 0
TRF
today=$(date +%d%m); weekday=$(date +%u); hour=$((10#$(date +%H)))
holidays=$(sed -n 's/^#holidays[[:space:]]*//p' "$home/config/kro.cfg" | tr -d ' ')
if [[ ",$holidays," == *",$today,"* ]]; then row="the holiday row: 5 an hour, traffic free"
elif [ "$weekday" -ge 6 ] || [ "$hour" -lt 8 ] || [ "$hour" -ge 20 ]; then row="the night price: 10 an hour, 0.5 a megabyte received"
else row="the day price: 30 an hour, 1 a megabyte sent, 2 a megabyte received"; fi
say "daynight  weekdays 08-20: 30 an hour, 1/MB sent, 2/MB received; nights and weekends 10 an hour,"
say "          0.5/MB received; holidays (#holidays of kro.cfg) 5 an hour. Balance may not go below 0."
say "          Right now ($(date '+%a %H:%M')) it charges $row."
say "prepaid   60 an hour + 5/MB received, 0.50 to start with; mails warnings at 0.40 and 0.20;"
say "          when the money is gone the user is cut off and moved to plan blocked (no hour allowed)"
say "quota     6 an hour with 2 MB and 30 minutes included; whoever uses them up is cut off and"
say "          moved to plan metered (12 an hour + 4/MB)"

section "Settings (config/kro.cfg) and managers (config/users.cfg)"
/usr/bin/python3 tests/support/smtp_sink.py "$demo/mail" >"$demo/mail.log" 2>&1 &
pids+=($!)
wait_for 10 "the mail server" test -s "$demo/mail/port"
cat >> "$home/config/kro.cfg" <<CFG
#addrasserver ras2
#checkevery 5
#listenport $port
#loggingtype 3
#loggingto 1
#usersdata 1
#userschanges 1
#logdsn Driver=SQLite3;Database=$demo/zendral.db
#connstatetime 5
#connstatetpl template/connstate.tpl
#connstatehtml $demo/www/connstate.html
#smtpserver 127.0.0.1
#smtpport $(cat "$demo/mail/port")
#mailwhen 6
#maildomain example.com
#adminemail admin@example.com
CFG
mkdir -p "$demo/www"
cat > "$home/config/users.cfg" <<'MGR'
<user>
Name		admin
Password	demo-secret
Desc		the administrator
AccessFromIp	127.0.0.1,
ManageKroGroups	*
ManageNTGroups	*
UserRights	*
</user>

<user>
Name		viewer
Password	look-only
Desc		may look, may change nothing
AccessFromIp	127.0.0.1,
ManageKroGroups	*
</user>
MGR
say "watch ras1 and ras2 every 5 seconds; management port $port; ended connections go to"
say "logs/all_connections.csv and, over ODBC, to the SQLite database $demo/zendral.db;"
say "a state page every 5 seconds; mail through a local test mail server (the admin gets limit notices)"
say "managers: admin (every right) and viewer (no rights: may only read)"

section "krosvc starts"
touch "$demo/started"
"$home/krosvc" >"$demo/krosvc.out" 2>&1 &
svc=$!
pids+=($svc)
wait_for 20 "krosvc to start" sh -c "cat '$home'/logs/2*.log 2>/dev/null | grep -q 'запуск потока контроля - успешно'"
say "$(log_text | grep -c 'в группу accounts добавлен пользователь') accounts created from the users of ras1, on the built-in default plan"

section "Managing over the management protocol (kroquery)"
names() { local list=""; for n in "$@"; do list+="$n,"; done; printf '%s' "$list"; }
traffic_users=$(names $(seq -f 'traffic%g' 24))
say "\$ kroquery admin ... '26|daynight,3,traffic1,...,traffic24,'   (move, reset counters, money as the plan says)"
kroquery -r admin demo-secret "26|daynight,3,$traffic_users"
say "\$ kroquery admin ... '26|quota,3,alice,bob,'"
kroquery -r admin demo-secret "26|quota,3,alice,bob,"
say "\$ kroquery admin ... '26|prepaid,3,carol,'"
kroquery -r admin demo-secret "26|prepaid,3,carol,"
say "\$ kroquery viewer ... '26|daynight,3,carol,'   (the viewer lacks the right to move users)"
kroquery -r viewer look-only "26|daynight,3,carol," || say "  -> refused, exit status $?"
say "\$ kroquery -r admin ... '4|carol'"
kroquery -r admin demo-secret "4|carol" | sed -n '1,6p'

section "Users dial in"
say "ras1: the traffic generator dialled $(rasctl --tsv traffic 24 --rate-out 2048 --rate-in 12288 | cut -f2) users"
say "  (traffic1..traffic24, each sending 2 KB/s and receiving 12 KB/s)"
dial() {  # dial USER RATE_OUT RATE_IN: on ras2
  local handle address
  read -r handle address < <(rasctl -s '\\ras2' --tsv dial "$1" secret)
  rasctl -s '\\ras2' set "$handle" --rate-out "$2" --rate-in "$3" >/dev/null
  say "ras2: $1 dialled in, got address $address, sends $(($2 / 1024)) KB/s, receives $(($3 / 1024)) KB/s"
}
dial alice 8192 65536
dial bob 1024 4096
dial carol 2048 4096

sleep 25
section "Who is on line half a minute in, and what each has cost so far (kroquery -r admin ... '21|')"
kroquery -r admin demo-secret "21|" | brief

sleep 15
section "What the service did on its own (from its log, translated)"
wait_for 20 "carol and alice to be cut off" sh -c "cat '$home'/logs/2*.log | grep -q 'отключение пользователя - alice' && cat '$home'/logs/2*.log | grep -q 'отключение пользователя - carol'"
sleep 1
log_text | python3 -c '
import re, sys
reasons = {"выработка бюджета": "the balance is used up (reason 1)",
           "суммарный лимит по трафику": "the traffic quota is used up (reason 10)",
           "суммарный лимит времени": "the time quota is used up (reason 6)"}
for line in sys.stdin:
    line = line.rstrip("\n")
    when = line[13:21]
    m = re.search(r"инициировано отключение пользователя - (\S+), причина - (.*)$", line)
    if m:
        print(f"{when}  {m[1]} is cut off: {reasons.get(m[2], m[2])}")
    m = re.search(r"\[ service, [^]]*\] пользователь - (\S+) - переведен на тарифный план (\S+)", line)
    if m:
        print(f"{when}  {m[1]} is moved to plan {m[2]}")
    m = re.search(r"произведен сброс наработки для пользователя - (\S+) , в соответствии с тарифом - (\S+)", line)
    if m:
        print(f"{when}  {m[1]}: counters reset to the limits of plan {m[2]}")
'
say
say "mail sent (through the local test mail server):"
python3 - "$demo/mail" <<'PY'
import glob, os, re, sys
subjects = {"выработка денежного лимита": "money limit reached",
            "выработка суммарного лимита по трафику": "traffic quota used up",
            "предупреждение #1": "warning #1", "предупреждение #2": "warning #2"}
number = lambda path: int(re.search(r"message(\d+)", path)[1])
for path in sorted(glob.glob(os.path.join(sys.argv[1], "message*.eml")), key=number):
    head = open(path, "rb").read().split(b"\r\n\r\n", 1)[0].decode("koi8-r")  # the letters are KOI8-R
    to = re.search(r"^To: (.*)$", head, re.M)[1].strip()
    subject = re.search(r"^Subject: (.*)$", head, re.M)[1].strip()
    print(f"  to {to:20} {subject}  ({subjects.get(subject, '')})")
PY

section "alice dials in again: now on plan metered"
dial alice 8192 65536
sleep 12
say "bob hangs up himself:"
rasctl -s '\\ras2' hangup --user bob >/dev/null && say "  rasctl -s '\\\\ras2' hangup --user bob"
sleep 8

section "Who is on line at the end (kroquery -r admin ... '21|')"
kroquery -r admin demo-secret "21|" | brief

section "Accounts of the named users (kroquery -r admin ... '24|alice,bob,carol,traffic1,')"
kroquery -r admin demo-secret "24|alice,bob,carol,traffic1,"

section "The connection-state page"
say "written every 5 seconds to $demo/www/connstate.html (from template/connstate.tpl), for a web server:"
grep -E '<td>(traffic1|alice)<' "$demo/www/connstate.html" | sed 's/^/  /'

section "Stopping krosvc (SIGTERM); connections still up are logged as cut by the stop (reason 22)"
kill -TERM "$svc"; wait "$svc" && say "krosvc ended with status 0"

section "Ended connections in the CSV log (logs/all_connections.csv)"
say "user;date;time;start;seconds;bytes received;bytes sent;cost;line speed;address;reason;server\\port;full name;plan"
grep -v '^traffic' "$home/logs/all_connections.csv" || true
say "... and $(grep -c '^traffic' "$home/logs/all_connections.csv") lines of the generated users (ended by the stop), such as"
grep -m 1 '^traffic' "$home/logs/all_connections.csv"

section "The same connections in the database (SQLite over ODBC)"
python3 - "$demo/zendral.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
reasons = {0: "hung up", 1: "balance used up", 10: "traffic quota", 6: "time quota", 22: "service stopped"}
rows = db.execute("SELECT UserName, Duration, Sent, Received, round(Cost, 3), IP, DReason FROM all_connections"
                  " ORDER BY UserName NOT LIKE 'traffic%' DESC, RecId").fetchall()
print(f"all_connections: {len(rows)} rows; a connection still up at the stop has reason 22 here")
print(f"  {'user':10} {'seconds':>7} {'sent':>9} {'received':>9} {'cost':>7}  {'address':12} reason")
named = [r for r in rows if not r[0].startswith("traffic")]
for user, seconds, sent, received, cost, ip, reason in named + [r for r in rows if r not in named][:2]:
    print(f"  {user:10} {seconds:7} {sent:9} {received:9} {cost:7.3f}  {ip:12} {reason} {reasons.get(reason, '')}")
changes = db.execute("SELECT uname, round(moneywas, 3), round(moneynew, 3) FROM users_changes"
                     " WHERE uname NOT LIKE 'traffic%'").fetchall()
print(f"users_changes: the money of the named users before and after each change")
for user, before, after in changes:
    print(f"  {user:10} {before:8.3f} -> {after:8.3f}")
print("users_data:", db.execute("SELECT count(*) FROM users_data").fetchone()[0], "rows, one per account")
PY

section "Accounts that changed"
say "$(find "$home/users" -name '*.dat' -newer "$demo/started" | wc -l) account files (users/*.dat) were saved during the run; carol's, as acctdump shows it"
say "(its fixed units: час/мин/сек = h/min/s, Кб = KB, у.е. = money)"
"$home/acctdump" "$home/users/carol.dat" | sed -n '3,20p' | sed 's/^/  /'

section "Addresses handed out by the callout library (logs/addrlock.log, both servers)"
say "config/addrlock.cfg as the service wrote it: a \"#\" line per plan (its first address), then its users"
awk '/^traffic([2-9]|1[0-9]|2[0-9]),/ { if (!n++) print "  traffic2,* ... traffic24,*"; next } { print "  " $0 }' \
  "$home/config/addrlock.cfg"
say "log: \"выдан\" = handed out, \"предлагался\" = what the server's own pool offered, \"освобожден\" = released"
grep -E 'alice|bob|carol|traffic1,|traffic2,|\\traffic1 |\\traffic2 ' "$home/logs/addrlock.log" | head -n 12 | sed 's/^/  /'

section "Stopping the dial-in servers and krosvc -remove"
for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
wait 2>/dev/null || true
pids=()
"$home/krosvc" -remove
say
say "Demo folder kept at $demo (service log: zendral/logs/, database: zendral.db, mail: mail/)"
