#!/usr/bin/env bash
# What the page transfers with a year of completions, before and after the household sync: a
# household of 5 with ACTIVITIES activities (20) and ROWS completions (20,000) over the last 365
# days, the service with SCOREKEEPER_HOUSEHOLD=on; then the bytes of JSON and on the wire for
# sign-in, a tick and an idle refresh (bench/browser/sync_bytes.mjs), once with the page of this
# checkout and once with the page of BEFORE (a git revision, default main), each on a fresh copy
# of the same data. Not a test: it prints a table.
#
#   bench/browser/sync_bytes.sh
#   BEFORE=<revision> ROWS=<n> ACTIVITIES=<n> bench/browser/sync_bytes.sh
#
# Builds nothing: it uses the service of SCOREKEEPER_BUILD, or build/.
set -euo pipefail
if [[ ${1:-} == --help ]]; then
  echo "usage: [SCOREKEEPER_BUILD=build] [BEFORE=main] [ROWS=20000] [ACTIVITIES=20] $0"
  exit 0
fi
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# shellcheck source=bench/browser/year_of_data.sh
source "$here/year_of_data.sh"
build=$(cd "${SCOREKEEPER_BUILD:-$repo/build}" && pwd)
before=${BEFORE:-main}
rows=${ROWS:-20000}
activities=${ACTIVITIES:-20}
for tool in scorekeeper scorekeeper-db; do
  [[ -x $build/$tool ]] || { echo "sync_bytes.sh: no $build/$tool (set SCOREKEEPER_BUILD)" >&2; exit 1; }
done
chromium=${CHROMIUM:-$(command -v chromium || true)}
[[ -n $chromium ]] || { echo "sync_bytes.sh: chromium is not on PATH (tools/setup.sh installs it)" >&2; exit 1; }
if [[ ! -d $here/node_modules/playwright-core ]]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/scorekeeper-sync-bytes-XXXXXX")
service_pid=
cleanup() {
  if [[ -n $service_pid ]]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The data, once.
db=$work/data.db
"$build/scorekeeper-db" init "$db" >/dev/null
if [[ -z $(sqlite3 "$db" "SELECT name FROM sqlite_master WHERE name = 'household_sync'") ]]; then
  sqlite3 "$db" <"$repo/db_tool/household_schema.sql"
fi
password=$(head -c 24 /dev/urandom | base64 | tr -d '/+=' | head -c 20)
printf '%s\n' "$password" | "$build/scorekeeper-db" add-user "$db" bench admin >/dev/null
for n in alice bob carol dave; do
  printf '%s\n' "$(head -c 24 /dev/urandom | base64)" | "$build/scorekeeper-db" add-user "$db" "$n" member >/dev/null
done
fill_year_of_data "$db" "$activities" "$rows"
sqlite3 "$db" <<SQL
INSERT INTO household_chores (tid, repeat, every, weekdays, assign, assignee, since)
  VALUES (1, 'days', 2, 0, 'anyone', NULL, '2026-01-01'), (2, 'weekdays', 0, 5, 'member', 2, '2026-01-01');
SQL

# The pages: this checkout's, and BEFORE's from git.
mkdir -p "$work/after" "$work/before"
cp -R "$repo/frontend" "$repo/scripts" "$work/after/"
git -C "$repo" archive "$before" frontend scripts | tar -x -C "$work/before"

exec 9>"$("$repo/tools/port_lock_path.sh")"
flock 9
echo "sync bytes: $activities activities, $rows completions, 5 users; before = $before"
for which in before after; do
  dir=$work/$which
  rm -f "$dir/scripts/roster.json"
  mkdir -p "$dir/database"
  cp "$db" "$dir/database/data.db"
  if (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null; then
    echo "sync_bytes.sh: something already listens on 127.0.0.1:8080" >&2
    exit 1
  fi
  (cd "$dir" && exec env SCOREKEEPER_MODE=release SCOREKEEPER_HOUSEHOLD=on "$build/scorekeeper") \
    >/dev/null 2>"$work/service.err" 9>&- &
  service_pid=$!
  for _ in $(seq 1 300); do
    (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null && break
    kill -0 "$service_pid" 2>/dev/null || { cat "$work/service.err" >&2; exit 1; }
    sleep 0.05
  done
  label=$which
  [[ $which == before ]] && label="before ($before)"
  SCOREKEEPER_URL=http://127.0.0.1:8080 BENCH_USER=bench BENCH_PASSWORD="$password" CHROMIUM="$chromium" \
    LABEL="$label" node "$here/sync_bytes.mjs" >"$work/$which.table"
  # One table: the second page's rows without its header.
  if [[ $which == after ]]; then tail -n +3 "$work/$which.table"; else cat "$work/$which.table"; fi
  kill "$service_pid"
  wait "$service_pid" 2>/dev/null || true
  service_pid=
done
