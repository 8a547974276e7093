#!/usr/bin/env bash
# The load benchmark: the release service against Debian's nginx on the same machine.
#
#   bench/run.sh                         about 5 minutes with the defaults
#   DURATION=30 ROUNDS=5 bench/run.sh    longer and steadier
#
# Builds the release binary (build-bench/), lays out a fixture working directory in a temporary
# folder (10 users, one with a plain-text and one with an Argon2id password; 20 activities;
# HISTORY_ROWS history rows; the household tables; a 4 KB page; a 20 KB script; a 1 MB file),
# then, ROUNDS times over, drives the service (SCOREKEEPER_MODE=release, SCOREKEEPER_HOUSEHOLD=on,
# request log to a file) and then nginx (bench/nginx.conf.in,
# its own prefix, daemon off, on the same port after the service has stopped) with wrk over each
# workload for DURATION seconds. wrk runs on CPUs disjoint from the server's (taskset), half the
# machine each; on a single CPU nothing is pinned. Prints, per workload, the median requests per
# second, p50 and p99 latency, socket errors and non-2xx replies, and the ratio to the reference;
# then the insert loop (bench/insert_loop_bench.cc), the ceiling of POST /completeTask, and the
# idle-connections run (bench/idle_connections.cc). Last, the writers run: WRITERS connections
# posting completions for WRITERS_DURATION seconds, once with the fixture's WAL journal and once
# with a rollback journal, each against the insert loop on a file in the same journal mode: replies
# per second, replies answered 304 (writes that did not happen), other failures, p50/p99/max.
#
# The paced run (bench/paced_latency.cc), after the load rounds, on a service started afresh from
# the fixture: household-new and GET /getTasks at each of PACED_RATES requests per second over
# CONNECTIONS connections (an open loop: requests go out on a fixed schedule, whatever the replies
# do), DURATION seconds each after a 1 s warm-up, and their latency counted from when each request
# was due: p50, p99, p99.9 and max below the ceiling, where wrk's closed loop shows only the
# latency of a saturated service. A rate the service did not keep up with is marked so.
#
# The household-new workload asks GET /household/completions for what came after the position
# before the newest row (one completion), as a page's tick does; beside getHistory, which sends
# every row. HISTORY_ROWS=20000 is a year of a household's completions.
#
# Variables: DURATION (s per run, 5), ROUNDS (3), CONNECTIONS (64), IDLE (2000 idle connections),
# HISTORY_ROWS (1000),
# WRITERS (64), WRITERS_DURATION (20), PACED_RATES ("5000 20000 40000"), BUILD_DIR (build-bench),
# JOBS (build jobs, 4), KEEP=1 keeps the temporary folder (logs, configs) and prints its name.
# WORKLOADS names the workloads to run (all by default, e.g. WORKLOADS="page app.js"), and PARTS
# the parts ("load paced insert writers idle" by default), so that one comparison can be repeated
# alone.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)

DURATION=${DURATION:-5}
ROUNDS=${ROUNDS:-3}
CONNECTIONS=${CONNECTIONS:-64}
IDLE=${IDLE:-2000}
WRITERS=${WRITERS:-64}
WRITERS_DURATION=${WRITERS_DURATION:-20}
HISTORY_ROWS=${HISTORY_ROWS:-1000}
PACED_RATES=${PACED_RATES:-5000 20000 40000}
BUILD_DIR=${BUILD_DIR:-build-bench}
JOBS=${JOBS:-4}
KEEP=${KEEP:-0}
PARTS=${PARTS:-load paced insert writers idle}
has_part() { [[ " $PARTS " == *" $1 "* ]]; }
# The idle run holds IDLE sockets open on both ends; raise the soft limit, never lower it.
if (($(ulimit -n) < IDLE + 1024)); then
  ulimit -n $((IDLE + 1024)) 2>/dev/null || true
fi

tools/setup.sh --test
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=ON >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" \
  --target scorekeeper scorekeeper-db insert_loop_bench idle_connections paced_latency >/dev/null
bin=$src/$BUILD_DIR/scorekeeper

work=$(mktemp -d /tmp/scorekeeper-bench.XXXXXX)
chmod 755 "$work"  # nginx workers drop to an unprivileged user and must reach the files
fixture=$work/fixture
server_pid=
cleanup() {
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [[ "$KEEP" == 1 ]]; then
    echo "kept $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

# ---- CPUs: the server on the first half, wrk on the rest --------------------------------------
cpus=$(nproc)
if ((cpus >= 2)); then
  server_cpu_count=$((cpus / 2))
  server_cpus=0-$((server_cpu_count - 1))
  client_cpus=$server_cpu_count-$((cpus - 1))
  client_threads=$((cpus - server_cpu_count))
  pin_server=(taskset -c "$server_cpus")
  pin_client=(taskset -c "$client_cpus")
else
  echo "note: one CPU only; server and wrk share it, figures are not comparable" >&2
  server_cpu_count=1
  client_threads=1
  pin_server=()
  pin_client=()
fi
((client_threads > CONNECTIONS)) && client_threads=$CONNECTIONS

# ---- Fixture ----------------------------------------------------------------------------------
mkdir -p "$fixture/frontend" "$fixture/scripts" "$fixture/database"
# Lines of text until the file is `size` bytes long; the last line is padded to the size.
fill_file() {  # path size line-maker
  local path=$1 size=$2 maker=$3 i=0 line have=0
  : >"$path"
  while :; do
    line=$($maker "$i")
    ((have + ${#line} + 1 > size)) && break
    echo "$line" >>"$path"
    have=$((have + ${#line} + 1))
    i=$((i + 1))
  done
  printf '%*s\n' $((size - have - 1)) '' >>"$path"
}
page_line() {
  case $1 in
    0) echo '<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>scorekeeper</title>' ;;
    1) echo '<script src="/scripts/app.js"></script></head><body><main id="app">' ;;
    *) echo "<p class=\"row\">Activity row $1: points are kept for every completion and shown here.</p>" ;;
  esac
}
script_line() {
  echo "function render_row_$1(row) { const li = document.createElement('li'); li.textContent = row.name + ': ' + row.points; return li; }"
}
fill_file "$fixture/frontend/index.html" 4080 page_line
echo '</main></body></html>' >>"$fixture/frontend/index.html"
fill_file "$fixture/scripts/app.js" 20480 script_line
head -c 1048576 /dev/urandom >"$fixture/scripts/big.bin"

db=$work/pristine.db
"$src/$BUILD_DIR/scorekeeper-db" init "$db" >/dev/null
printf 'hashed-secret\n' | "$src/$BUILD_DIR/scorekeeper-db" add-user "$db" hashed member >/dev/null
{
  echo "INSERT INTO users (name, password, role) VALUES ('plain', 'plain-secret', 'admin');"
  for u in $(seq 3 10); do
    echo "INSERT INTO users (name, password, role) VALUES ('user$u', 'password$u', 'user');"
  done
  for t in $(seq 1 20); do
    echo "INSERT INTO activities (name, points) VALUES ('Activity number $t', $((t * 5)));"
  done
  echo "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $HISTORY_ROWS)"
  echo "INSERT INTO history SELECT 1 + i % 10, 1 + i % 20,"
  echo "  printf('2026-12-%02d %02d:%02d', 1 + i % 28, i % 24, i % 60), 5 * (1 + i % 20) FROM n;"
  echo "PRAGMA wal_checkpoint(TRUNCATE);"
} | sqlite3 "$db" >/dev/null
# The household tables, unless the tool made them already.
if [[ $(sqlite3 "$db" "SELECT count(*) FROM sqlite_master WHERE name = 'household_sync'") == 0 ]]; then
  sqlite3 "$db" <"$src/db_tool/household_schema.sql" >/dev/null
fi
[[ $(sqlite3 "$db" "SELECT count(*) FROM users; SELECT count(*) FROM activities; SELECT count(*) FROM history; SELECT generation FROM household_sync;" | tr '\n' ' ') == "10 20 $HISTORY_ROWS 1 " ]] ||
  { echo "fixture database is not as intended" >&2; exit 1; }

# ---- Servers ----------------------------------------------------------------------------------
port_lock=$(tools/port_lock_path.sh)  # the lock the integration tests take for the port
port_open() { (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null; }
wait_port() {  # $1: open or closed
  for _ in $(seq 1 200); do
    if [[ $1 == open ]] && port_open; then return 0; fi
    if [[ $1 == closed ]] && ! port_open; then return 0; fi
    sleep 0.05
  done
  echo "port 8080 did not become $1" >&2
  return 1
}
take_port() {
  exec 9>"$port_lock"
  flock 9
  wait_port closed
}
give_port() { exec 9>&-; }

start_service() {  # [database file to start from, the fixture's by default]
  take_port
  rm -f "$fixture"/database/data.db*
  cp "${1:-$db}" "$fixture/database/data.db"
  (cd "$fixture" && SCOREKEEPER_MODE=release SCOREKEEPER_HOUSEHOLD=on exec "${pin_server[@]}" "$bin" \
    >>"$work/service.out" 2>>"$work/service.err" 9>&-) &
  server_pid=$!
  wait_port open
}
stop_server() {
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=
  wait_port closed
  give_port
}

# The fixed replies of the reference have bodies as long as the service's own replies.
fetch_length() {  # method path [body]
  curl -s -o /dev/null -w '%{size_download}' -X "$1" ${3:+--data "$3"} "http://127.0.0.1:8080$2"
}
write_reference_config() {
  local prefix=$work/nginx
  mkdir -p "$prefix"
  sed -e "s|@WORKERS@|$server_cpu_count|g" -e "s|@PREFIX@|$prefix|g" -e "s|@FIXTURE@|$fixture|g" \
    "$src/bench/nginx.conf.in" >"$prefix/nginx.conf"
  : >"$prefix/fixed.conf"
  local name len location
  for name in "${reference_names[@]}"; do
    len=${lengths[$name]}
    head -c "$len" /dev/zero | tr '\0' x >"$prefix/$name.body"
    local status=200
    [[ $name == missing ]] && status=404
    location=/$name
    [[ $name == household-new ]] && location=/household/completions  # its query plays no part
    if ((len < 3000)); then
      # nginx reads its configuration in 4 KB pieces, so only a short body fits in "return".
      echo "location = $location { default_type application/json; return $status \"$(cat "$prefix/$name.body")\"; }"
    else
      echo "location = $location { default_type application/json; alias $prefix/$name.body; }"
    fi >>"$prefix/fixed.conf"
  done
}
start_reference() {
  take_port
  "${pin_server[@]}" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" \
    >>"$work/nginx.out" 2>>"$work/nginx.err" 9>&- &
  server_pid=$!
  wait_port open
}

# ---- Workloads --------------------------------------------------------------------------------
# The position before the newest row of the pristine fixture, whose generation is 1. The workload
# runs before completeTask adds rows, so its reply holds exactly one completion.
household_new="/household/completions?after=$((HISTORY_ROWS - 1))&generation=1"
# name, path, wrk script (empty for a plain GET)
workloads=(
  "getTasks|/getTasks|"
  "getHistory|/getHistory|"
  "household-new|$household_new|"
  "completeTask|/completeTask|complete_task.lua"
  "login|/login|login.lua"
  "page|/|"
  "app.js|/scripts/app.js|"
  "1MB-file|/scripts/big.bin|"
  "static-404|/missing.html|"
  "not-found|/missing|not_found.lua"
)
if [[ -n "${WORKLOADS:-}" ]]; then
  chosen=()
  for w in "${workloads[@]}"; do
    [[ " $WORKLOADS " == *" ${w%%|*} "* ]] && chosen+=("$w")
  done
  workloads=("${chosen[@]}")
fi
results=$work/results.txt
: >"$results"
run_workload() {  # system round name path script
  local script=$work/wrk-$3.lua
  if [[ -n "$5" ]]; then
    cat "$src/bench/wrk/$5" "$src/bench/wrk/report.lua" >"$script"
  else
    cp "$src/bench/wrk/report.lua" "$script"
  fi
  local out
  out=$("${pin_client[@]}" wrk -t "$client_threads" -c "$CONNECTIONS" -d "${DURATION}s" \
    -s "$script" "http://127.0.0.1:8080$4" 2>&1) || true
  local line
  line=$(grep '^RESULT ' <<<"$out" || true)
  if [[ -z "$line" ]]; then
    echo "wrk failed for $1 $3: $out" >&2
    return 1
  fi
  echo "$1 $2 $3 ${line#RESULT }" >>"$results"
}

declare -A lengths
reference_names=(getTasks getHistory household-new completeTask login missing)
history_rows_added=0
for round in $(seq 1 "$ROUNDS"); do
  has_part load || break
  echo "round $round/$ROUNDS: service" >&2
  start_service
  if ((round == 1)); then
    lengths[getTasks]=$(fetch_length GET /getTasks)
    lengths[getHistory]=$(fetch_length GET /getHistory)
    lengths[household-new]=$(fetch_length GET "$household_new")
    lengths[completeTask]=$(fetch_length POST /completeTask \
      '{"uid": 3, "tid": 7, "time": "2026-12-21 09:00", "pointsGained": 10}')
    lengths[login]=$(fetch_length POST /login '{"name": "plain", "password": "plain-secret"}')
    lengths[missing]=$(fetch_length POST /missing)
    write_reference_config
    # The length probe above added one row; start the round from the pristine file again.
    stop_server
    start_service
  fi
  for w in "${workloads[@]}"; do
    IFS='|' read -r name path script <<<"$w"
    run_workload service "$round" "$name" "$path" "$script"
  done
  rows=$(sqlite3 "$fixture/database/data.db" "SELECT count(*) FROM history")
  history_rows_added=$((history_rows_added + rows - HISTORY_ROWS))
  stop_server

  echo "round $round/$ROUNDS: nginx" >&2
  start_reference
  for w in "${workloads[@]}"; do
    IFS='|' read -r name path script <<<"$w"
    run_workload nginx "$round" "$name" "$path" "$script"
  done
  stop_server
done

# ---- Paced: latency at fixed offered rates --------------------------------------------------
paced_results=$work/paced.txt
: >"$paced_results"
if has_part paced; then
  start_service
  for rate in $PACED_RATES; do
    for w in "household-new|$household_new" "getTasks|/getTasks"; do
      IFS='|' read -r name path <<<"$w"
      echo "paced: $name at $rate/s" >&2
      kept_up=yes
      out=$("${pin_client[@]}" "$src/$BUILD_DIR/bench/paced_latency" "$path" "$rate" \
        "$CONNECTIONS" "$DURATION" 2>"$work/paced.err") || kept_up=no
      cat "$work/paced.err" >&2
      echo "$name $kept_up $(tr '\n' ' ' <<<"$out")" >>"$paced_results"
    done
  done
  stop_server
fi

# ---- Insert loop: the ceiling of POST /completeTask --------------------------------------------
cp "$db" "$work/insert-loop.db"
has_part insert && insert_rate=$("${pin_server[@]}" "$src/$BUILD_DIR/bench/insert_loop_bench" \
  --benchmark_filter='^PrepareEachInsert' --benchmark_min_time="$DURATION" \
  --benchmark_format=json "$work/insert-loop.db" 2>/dev/null |
  sed -n 's/.*"items_per_second": \([0-9.e+]*\).*/\1/p' | head -1)

# ---- Writers: many at once on POST /completeTask, in both journal modes ----------------------
rollback_db=$work/rollback.db
cp "$db" "$rollback_db"
[[ $(sqlite3 "$rollback_db" "PRAGMA journal_mode = DELETE") == delete ]] ||
  { echo "cannot switch the fixture to a rollback journal" >&2; exit 1; }
writers_results=$work/writers.txt
: >"$writers_results"
writer_threads=$client_threads
((writer_threads > WRITERS)) && writer_threads=$WRITERS
for mode in wal rollback; do
  has_part writers || break
  echo "writers: $WRITERS for ${WRITERS_DURATION}s, $mode journal" >&2
  from=$db
  [[ $mode == rollback ]] && from=$rollback_db
  cp "$from" "$work/insert-loop-$mode.db"
  loop_rate=$("${pin_server[@]}" "$src/$BUILD_DIR/bench/insert_loop_bench" \
    --benchmark_filter='^PrepareEachInsert' --benchmark_min_time="$DURATION" \
    --benchmark_format=json "$work/insert-loop-$mode.db" 2>/dev/null |
    sed -n 's/.*"items_per_second": \([0-9.e+]*\).*/\1/p' | head -1)
  start_service "$from"
  # A long time-out: a write that waits out the busy time-out must count as answered, not lost.
  out=$("${pin_client[@]}" wrk -t "$writer_threads" -c "$WRITERS" -d "${WRITERS_DURATION}s" \
    --timeout 10s -s "$src/bench/wrk/writers.lua" "http://127.0.0.1:8080/completeTask" 2>&1) || true
  stop_server
  line=$(grep '^WRITERS ' <<<"$out" || true)
  if [[ -z "$line" ]]; then
    echo "wrk failed for the writers run ($mode): $out" >&2
  else
    echo "$mode ${loop_rate:-0} ${line#WRITERS }" >>"$writers_results"
  fi
done

# ---- Idle connections -------------------------------------------------------------------------
idle_out=
if has_part idle; then
  start_service
  idle_out=$("$src/$BUILD_DIR/bench/idle_connections" "$server_pid" "$IDLE" /getTasks) ||
    idle_failed=1
  stop_server
fi

# ---- Report -----------------------------------------------------------------------------------
echo
echo "bench/run.sh: DURATION=${DURATION}s ROUNDS=$ROUNDS CONNECTIONS=$CONNECTIONS HISTORY_ROWS=$HISTORY_ROWS; $cpus CPUs," \
  "server on ${server_cpus:-all} ($server_cpu_count), wrk on ${client_cpus:-all} ($client_threads threads)"
echo
awk -v insert_rate="${insert_rate:-0}" -v order="$(printf '%s\n' "${workloads[@]}" | cut -d'|' -f1 | tr '\n' ' ')" '
function kv(s, key,   a, n, i, p) {
  n = split(s, a, " ")
  for (i = 1; i <= n; i++) { split(a[i], p, "="); if (p[1] == key) return p[2] }
  return 0
}
function median(list,   a, n, i, j, t) {
  n = split(list, a, " ")
  for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
  if (n == 0) return 0
  return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
{
  sys = $1; name = $3; rest = $0
  rps = kv(rest, "requests") / (kv(rest, "duration_us") / 1e6)
  key = sys SUBSEP name
  r[key] = r[key] " " rps; p50[key] = p50[key] " " kv(rest, "p50_us"); p99[key] = p99[key] " " kv(rest, "p99_us")
  err[key] += kv(rest, "errors"); bad[key] += kv(rest, "non2xx")
}
END {
  printf "%-13s %11s %9s %9s %6s %7s | %11s %9s %9s | %6s\n", "workload", "service r/s", "p50 ms", "p99 ms", "errors", "non2xx", "nginx r/s", "p50 ms", "p99 ms", "ratio"
  n = split(order, names, " ")
  for (i = 1; i <= n; i++) {
    w = names[i]; s = "service" SUBSEP w; g = "nginx" SUBSEP w
    sr = median(r[s]); gr = median(r[g])
    printf "%-13s %11.0f %9.3f %9.3f %6d %7d | %11.0f %9.3f %9.3f | %6.2f\n", w, sr, median(p50[s]) / 1000, median(p99[s]) / 1000, err[s], bad[s], gr, median(p50[g]) / 1000, median(p99[g]) / 1000, (gr > 0 ? sr / gr : 0)
    if (w == "completeTask") complete = sr
  }
  if (insert_rate > 0) {
    printf "\ninsert loop (prepare, bind, step, finalize per insert): %.0f inserts/s; POST /completeTask / insert loop = %.2f\n", insert_rate, complete / insert_rate
  }
}' "$results"
echo "history rows added by POST /completeTask over all rounds: $history_rows_added" \
  "(wrk counts only the replies that arrived before it stopped)"
echo "reference replies: nginx fixed bodies of the service's lengths:" \
  "$(for k in "${reference_names[@]}"; do printf '%s=%s ' "$k" "${lengths[$k]:-}"; done)"
if has_part paced; then
  echo
  echo "paced: $CONNECTIONS connections at fixed offered rates, ${DURATION}s each after a 1 s warm-up;" \
    "latency from when each request was due"
  awk '
function kv(s, key,   a, n, i, p) {
  n = split(s, a, " ")
  for (i = 1; i <= n; i++) { split(a[i], p, "="); if (p[1] == key) return p[2] }
  return 0
}
BEGIN {
  printf "%-13s %8s %9s %9s %9s %9s %9s %6s %7s %s\n", "workload", "offered", "achieved", "p50 ms", "p99 ms", "p99.9 ms", "max ms", "errors", "non2xx", "kept up"
}
{
  printf "%-13s %8d %9.0f %9.3f %9.3f %9.3f %9.3f %6d %7d %s\n", $1, kv($0, "offered_rate"), kv($0, "achieved_rate"), kv($0, "p50_us") / 1000, kv($0, "p99_us") / 1000, kv($0, "p99_9_us") / 1000, kv($0, "max_us") / 1000, kv($0, "errors"), kv($0, "non2xx"), $2
}' "$paced_results"
fi
echo
echo "writers: $WRITERS connections on POST /completeTask for ${WRITERS_DURATION}s; insert loop:" \
  "prepare, bind, step, finalize per insert on a copy of the file in the same journal mode"
awk '
function kv(s, key,   a, n, i, p) {
  n = split(s, a, " ")
  for (i = 1; i <= n; i++) { split(a[i], p, "="); if (p[1] == key) return p[2] }
  return 0
}
BEGIN {
  printf "%-9s %9s %8s %6s %6s %9s %9s %9s | %12s %6s\n", "journal", "replies", "r/s", "304s", "other", "p50 ms", "p99 ms", "max ms", "insert loop/s", "ratio"
}
{
  rps = kv($0, "requests") / (kv($0, "duration_us") / 1e6)
  printf "%-9s %9d %8.0f %6d %6d %9.3f %9.3f %9.3f | %12.0f %6.2f\n", $1, kv($0, "requests"), rps, kv($0, "s304"), kv($0, "other") + kv($0, "errors"), kv($0, "p50_us") / 1000, kv($0, "p99_us") / 1000, kv($0, "max_us") / 1000, $2, ($2 > 0 ? rps / $2 : 0)
}' "$writers_results"
echo
echo "idle connections ($IDLE kept alive, one request each):"
while IFS= read -r line; do
  echo "  $line"
done <<<"$idle_out"
if [[ -n "${idle_failed:-}" ]]; then
  echo "  FAILED: a connection was refused or the fresh client was not served within 1 s"
fi
