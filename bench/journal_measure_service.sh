#!/usr/bin/env bash
# Compares the journal modes through the running service: for each mode, a fresh demo database,
# then 5 s of POST /completeTask from 4 connections while 4 more read GET /getTasks (wrk).
# Builds nothing; uses SCOREKEEPER_BUILD (default build/). Usage: bench/journal_measure_service.sh
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${SCOREKEEPER_BUILD:-$repo/build}" && pwd)
seconds=${SECONDS_PER_MODE:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/scorekeeper-journal-XXXXXX")
pid=
cleanup() {
  if [[ -n $pid ]]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"uid":1,"tid":1,"time":"2026-12-21T09:00:00.000Z","pointsGained":10}'
wrk.headers["Content-Type"] = "application/json"
LUA

# One service on 127.0.0.1:8080 at a time, machine-wide, as in the tests.
exec 9>"$("$repo/tools/port_lock_path.sh")"
flock 9

printf '%-8s %14s %12s %12s %12s %8s\n' mode "completions/s" "avg ms" "max ms" "reads/s" "non-2xx"
for mode in DELETE WAL; do
  root=$work/$mode
  mkdir -p "$root"
  cp -R "$repo/frontend" "$repo/scripts" "$root/"
  "$build/scorekeeper-db" demo "$root/database/data.db" >/dev/null
  sqlite3 "$root/database/data.db" "PRAGMA journal_mode=$mode" >/dev/null
  (cd "$root" && SCOREKEEPER_MODE=release exec "$build/scorekeeper") >/dev/null 2>&1 9>&- &
  pid=$!
  for _ in $(seq 1 100); do
    (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null && break
    sleep 0.05
  done
  wrk -t2 -c4 -d"${seconds}s" -s "$work/post.lua" http://127.0.0.1:8080/completeTask \
    >"$work/post.out" &
  writer=$!
  wrk -t2 -c4 -d"${seconds}s" http://127.0.0.1:8080/getTasks >"$work/get.out"
  wait "$writer"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
  to_ms() { awk '{v=$1; if (v ~ /us$/) {sub(/us/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v*=1000}; printf "%.2f", v}'; }
  read -r _ avg _ max _ < <(grep -m1 'Latency' "$work/post.out")
  printf '%-8s %14s %12s %12s %12s %8s\n' "$mode" \
    "$(awk '/Requests\/sec/ {printf "%.0f", $2}' "$work/post.out")" \
    "$(echo "$avg" | to_ms)" "$(echo "$max" | to_ms)" \
    "$(awk '/Requests\/sec/ {printf "%.0f", $2}' "$work/get.out")" \
    "$(awk '/Non-2xx/ {n = $5} END {print n + 0}' "$work/post.out")"
done
