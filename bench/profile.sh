#!/usr/bin/env bash
# Profiles the release service under one wrk workload with perf, and prints the top entries.
#
#   KEEP=1 bench/run.sh                      lays out a fixture and prints "kept /tmp/..."
#   bench/profile.sh /tmp/scorekeeper-bench.XXXXXX /getTasks
#   bench/profile.sh /tmp/scorekeeper-bench.XXXXXX /completeTask bench/wrk/complete_task.lua
#
# The service runs on the first half of the CPUs and wrk on the rest, as in bench/run.sh, for
# DURATION seconds (3) at CONNECTIONS connections (64). CALLGRAPH=dwarf gives call chains through
# libraries built without frame pointers (SQLite's), at a higher cost. The data stays in
# perf.data inside the fixture folder for `perf report -i`.
set -euo pipefail
cd "$(dirname "$0")/.."

work=${1:?usage: bench/profile.sh FIXTURE_FOLDER PATH [WRK_SCRIPT]}
path=${2:?usage: bench/profile.sh FIXTURE_FOLDER PATH [WRK_SCRIPT]}
script=${3:-}
DURATION=${DURATION:-3}
CONNECTIONS=${CONNECTIONS:-64}
CALLGRAPH=${CALLGRAPH:-fp}
bin=$(pwd)/${BUILD_DIR:-build-bench}/scorekeeper
[[ -x "$bin" && -f "$work/pristine.db" ]] || { echo "run KEEP=1 bench/run.sh first" >&2; exit 1; }

cpus=$(nproc)
half=$((cpus / 2 > 0 ? cpus / 2 : 1))
server_cpus=0-$((half - 1))
client_cpus=$((cpus > 1 ? half : 0))-$((cpus - 1))

cp "$work/pristine.db" "$work/fixture/database/data.db"
rm -f "$work/fixture/database/data.db-"*
exec 9>"$(tools/port_lock_path.sh)"  # the integration tests' lock on the port
flock 9
(cd "$work/fixture" && SCOREKEEPER_MODE=release exec taskset -c "$server_cpus" \
  perf record -q -F 499 --call-graph "$CALLGRAPH" -o "$work/perf.data" "$bin" \
  >/dev/null 2>"$work/perf.err" 9>&-) &
perf_pid=$!
sleep 1
wrk_args=(-t "$((cpus - half > 0 ? cpus - half : 1))" -c "$CONNECTIONS" -d "${DURATION}s")
[[ -n "$script" ]] && wrk_args+=(-s "$script")
taskset -c "$client_cpus" wrk "${wrk_args[@]}" "http://127.0.0.1:8080$path" | grep -E 'Requests/sec|Latency'
# perf stops with its child: interrupt the service through perf, which then writes its data.
kill -INT "$perf_pid"
wait "$perf_pid" 2>/dev/null || true
perf report -i "$work/perf.data" --no-children --sort dso,symbol --stdio 2>/dev/null |
  grep -E '^ +[0-9.]+%' | head -"${TOP:-25}"
