#!/usr/bin/env bash
# Instructions per request, counted by callgrind: a figure that, unlike requests per second, does
# not move with whatever else the machine is doing, so two builds can be compared on a busy one.
# The service of the given binary (default: build-bench/scorekeeper) serves N requests of each
# workload one after another on one kept-alive connection, and callgrind's count is dumped after
# each workload.
#
#   bench/instruction_counts.sh [BINARY]          N=500 by default
#   unshare -n bash -c 'ip link set lo up; bench/instruction_counts.sh'   beside another service
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)
bin=$(realpath "${1:-build-bench/scorekeeper}")
N=${N:-500}
command -v valgrind >/dev/null || { echo "instruction_counts: valgrind is not installed" >&2; exit 1; }

work=$(mktemp -d /tmp/scorekeeper-instructions.XXXXXX)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
pid=
mkdir -p "$work/frontend" "$work/scripts" "$work/database"
cd "$work"
{
  printf '<!doctype html><html><body><main>\n'
  for _ in $(seq 1 170); do printf '<p>line of the page</p>\n'; done
  printf '</main></body></html>\n'
} >frontend/index.html
for _ in $(seq 1 680); do printf '// script line of twenty bytes\n'; done >scripts/app.js
{
  cat "$src/db_tool/schema.sql"
  echo "INSERT INTO users (name, password, role) VALUES ('plain', 'plain-secret', 'admin');"
  for t in $(seq 1 20); do
    echo "INSERT INTO activities (name, points) VALUES ('Activity number $t', $((t * 5)));"
  done
  echo "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)"
  echo "INSERT INTO history SELECT 1 + i % 10, 1 + i % 20,"
  echo "  printf('2026-12-%02d %02d:%02d', 1 + i % 28, i % 24, i % 60), 5 * (1 + i % 20) FROM n;"
} | sqlite3 database/data.db >/dev/null

SCOREKEEPER_MODE=release valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" \
  --dump-instr=no "$bin" >"$work/service.log" 2>"$work/valgrind.log" &
pid=$!
for _ in $(seq 1 300); do
  (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null && break
  sleep 0.2
done
callgrind_control -d startup "$pid" >/dev/null 2>&1

# One kept-alive connection per workload; each reply is read whole before the next request.
send() {  # NAME REQUEST
  local name=$1 request=$2
  exec 3<>/dev/tcp/127.0.0.1/8080
  for _ in $(seq 1 "$N"); do
    printf '%s' "$request" >&3
    local line length=0
    while IFS= read -r line <&3; do
      line=${line%$'\r'}
      [[ -z "$line" ]] && break
      [[ "${line,,}" == content-length:* ]] && length=${line#*: }
    done
    head -c "$length" <&3 >/dev/null
  done
  exec 3>&-
  callgrind_control -d "$name" "$pid" >/dev/null 2>&1
}
# Requests are built with printf -v: a command substitution would drop their final line feed.
printf -v request 'GET /getTasks HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'
send getTasks "$request"
printf -v request 'GET /getHistory HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'
send getHistory "$request"
body='{"uid":1,"tid":2,"time":"2026-12-21T09:00:00Z","pointsGained":10}'
printf -v request 'POST /completeTask HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n%s' \
  "${#body}" "$body"
send completeTask "$request"
body='{"name":"plain","password":"plain-secret"}'
printf -v request 'POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n%s' \
  "${#body}" "$body"
send login "$request"
printf -v request 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'
send page "$request"
printf -v request 'GET /scripts/app.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'
send app.js "$request"
printf -v request 'GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'
send not-found "$request"

printf '%-13s %14s\n' workload "instr/request"
for f in $(printf '%s\n' "$work"/cg.out.* | sort -t. -k3 -n); do
  name=$(sed -n 's/^desc: Trigger: .*dump //p' "$f" | head -n 1)
  total=$(sed -n 's/^summary: //p' "$f" | head -n 1)
  [[ -n "$name" && "$name" != startup ]] || continue
  printf '%-13s %14d\n' "$name" $((total / N))
done
