#!/usr/bin/env bash
# What clients that never read, and clients that send large bodies slowly, cost the service: a
# release build serves a database of ROWS completions (default 200000, a /getHistory reply of
# about 31 MB) while bench/stalled_clients.cc keeps READERS (200) connections that asked for
# /getHistory and read nothing, and SENDERS (20) connections that send 63 MiB bodies to
# BODY_PATH (/nothing); it prints the service's resident memory and how long a fresh client and a
# fresh reader of the whole reply waited.
#
#   unshare -n bash -c 'ip link set lo up; bench/stalled_clients.sh'
#   ROWS=200000 READERS=200 SENDERS=20 BODY_PATH=/nothing bench/stalled_clients.sh
#
# Takes the fixed port 127.0.0.1:8080: run it in a network namespace of its own, as above.
set -euo pipefail
if [[ ${1:-} == --help ]]; then
  sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
if [[ $# -ne 0 ]]; then
  echo "stalled_clients.sh: takes no arguments (see --help)" >&2
  exit 2
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$repo/build}
rows=${ROWS:-200000}
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=ON >/dev/null
fi
ninja -C "$build" -j4 scorekeeper scorekeeper-db stalled_clients >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/scorekeeper-stalled-XXXXXX")
service_pid=
cleanup() {
  if [[ -n $service_pid ]]; then
    kill -KILL "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/database"
cp -R "$repo/frontend" "$repo/scripts" "$work/"
(cd "$work" && "$build/scorekeeper-db" demo database/data.db >/dev/null)
sqlite3 "$work/database/data.db" "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n
  WHERE i < $rows) INSERT INTO history SELECT 1 + i % 10, 1 + i % 20, '2024-03-01 18:30:00', i % 50
  FROM n"
ulimit -n "$(ulimit -Hn)"
(cd "$work" && exec env SCOREKEEPER_MODE=release "$build/scorekeeper" >/dev/null 2>&1) &
service_pid=$!
for _ in $(seq 200); do
  (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null && break
  sleep 0.05
done
echo "rows=$rows reply_bytes=$(curl -s http://127.0.0.1:8080/getHistory | wc -c)"
echo "rss_mib_before=$(($(awk '/^VmRSS:/ {print $2}' "/proc/$service_pid/status") / 1024))"
"$build/bench/stalled_clients" "$service_pid" "${READERS:-200}" "${SENDERS:-20}" /getHistory \
  "${BODY_PATH:-/nothing}"
