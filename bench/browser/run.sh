#!/usr/bin/env bash
# The browser benchmark: the page in Debian's Chromium on 500 activities and 20,000 history rows
# (about a year of a busy household: 5 users, one completion every 26 minutes on average), on a
# desktop and on a phone with a 4x slower CPU. Not a test: it prints a table and fails only when
# something does not run. See bench/browser/bench.mjs for what each figure means.
#
#   bench/browser/run.sh                 about 2 minutes; ROUNDS=5 for steadier medians
#   LIGHTHOUSE=0 bench/browser/run.sh    without the Lighthouse run
#
# Builds nothing: it uses the service of SCOREKEEPER_BUILD, or build/ (a release build; cmake -S .
# -B build -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build). PAGE_DIR (default: this
# repository) is the folder whose frontend/ and scripts/ are served, so an older page can be
# timed against the same data. Variables: ROUNDS (3), ROWS (20000), ACTIVITIES (500), LATENCY
# (milliseconds added to every request; 0), JSON_OUT.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# shellcheck source=bench/browser/year_of_data.sh
source "$here/year_of_data.sh"
build=$(cd "${SCOREKEEPER_BUILD:-$repo/build}" && pwd)
page_dir=$(cd "${PAGE_DIR:-$repo}" && pwd)
rows=${ROWS:-20000}
activities=${ACTIVITIES:-500}
for tool in scorekeeper scorekeeper-db; do
  [[ -x $build/$tool ]] || { echo "browser bench: no $build/$tool (set SCOREKEEPER_BUILD)" >&2; exit 1; }
done
chromium=${CHROMIUM:-$(command -v chromium || true)}
[[ -n $chromium ]] || { echo "browser bench: chromium is not on PATH (tools/setup.sh installs it)" >&2; exit 1; }
if [[ ! -d $here/node_modules/playwright-core || ! -d $here/node_modules/lighthouse ]]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/scorekeeper-browser-bench-XXXXXX")
service_pid=
cleanup() {
  if [[ -n $service_pid ]]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

cp -R "$page_dir/frontend" "$page_dir/scripts" "$work/"
rm -f "$work/scripts/roster.json"
mkdir "$work/database"
db=$work/database/data.db
"$build/scorekeeper-db" init "$db" >/dev/null
password=$(head -c 24 /dev/urandom | base64 | tr -d '/+=' | head -c 20)
printf '%s\n' "$password" | "$build/scorekeeper-db" add-user "$db" bench member >/dev/null
roster='[{"UID":1,"Name":"bench"}'
for n in alice bob carol dave; do
  printf '%s\n' "$(head -c 24 /dev/urandom | base64)" | "$build/scorekeeper-db" add-user "$db" "$n" member >/dev/null
done
roster+=',{"UID":2,"Name":"alice"},{"UID":3,"Name":"bob"},{"UID":4,"Name":"carol"},{"UID":5,"Name":"dave"}]'
# The roster that the database tool publishes; an older page simply does not read it.
printf '%s\n' "$roster" >"$work/scripts/roster.json"
fill_year_of_data "$db" "$activities" "$rows"

exec 9>"$("$repo/tools/port_lock_path.sh")"
flock 9
if (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null; then
  echo "browser bench: something already listens on 127.0.0.1:8080" >&2
  exit 1
fi
(cd "$work" && exec env SCOREKEEPER_MODE=release "$build/scorekeeper") >/dev/null 2>"$work/service.err" 9>&- &
service_pid=$!
for _ in $(seq 1 300); do
  (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null && break
  kill -0 "$service_pid" 2>/dev/null || { cat "$work/service.err" >&2; exit 1; }
  sleep 0.05
done

echo "browser bench: $activities activities, $rows history rows, page from $page_dir"
SCOREKEEPER_URL=http://127.0.0.1:8080 BENCH_USER=bench BENCH_PASSWORD="$password" CHROMIUM="$chromium" \
  node "$here/bench.mjs"
