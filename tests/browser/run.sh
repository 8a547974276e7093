#!/usr/bin/env bash
# Browser tests: the page in Debian's Chromium, driven by playwright-core, against the real
# service in a scratch working directory. Builds nothing: it uses the service and the database
# tool of an existing build folder, SCOREKEEPER_BUILD, or else build-asan/ (from tools/test.sh),
# or else build/. Screenshots of the main views go to <build>/browser-screenshots/. The service
# runs with the household layer on (SCOREKEEPER_HOUSEHOLD=on); the tests that need it off or
# without its tables answer its routes in the browser as such a service would.
# Last, proxy_run.sh: the page on a phone through the shipped HTTPS proxy.
# Usage: tests/browser/run.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

build=${SCOREKEEPER_BUILD:-}
if [[ -z $build ]]; then
  for candidate in "$repo/build-asan" "$repo/build"; do
    if [[ -x $candidate/scorekeeper && -x $candidate/scorekeeper-db ]]; then
      build=$candidate
      break
    fi
  done
fi
if [[ -z $build || ! -x $build/scorekeeper || ! -x $build/scorekeeper-db ]]; then
  echo "browser tests: no build with scorekeeper and scorekeeper-db (set SCOREKEEPER_BUILD)" >&2
  exit 1
fi
build=$(cd "$build" && pwd)

chromium=${CHROMIUM:-$(command -v chromium || true)}
if [[ -z $chromium || ! -x $chromium ]]; then
  echo "browser tests: chromium is not on PATH (tools/setup.sh installs it)" >&2
  exit 1
fi

# The locked versions only; playwright-core downloads no browser.
if [[ ! -d $here/node_modules/playwright-core || ! -d $here/node_modules/axe-core ]]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi

echo "== page logic"
# The modules that need no DOM, one test file per module, as the page itself calls them.
node --test "$here"/unit/*.test.mjs

work=$(mktemp -d "${TMPDIR:-/tmp}/scorekeeper-browser-XXXXXX")
service_pid=
# shellcheck disable=SC2317 # reached through the EXIT trap below
cleanup() {
  if [[ -n $service_pid ]]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

cp -R "$repo/frontend" "$repo/scripts" "$work/"
mkdir "$work/database"
db=$work/database/data.db
"$build/scorekeeper-db" init "$db" >/dev/null
# The household tables, from the tool's schema file when this build's tool does not make them.
if [[ -z $(sqlite3 "$db" "SELECT name FROM sqlite_master WHERE name = 'household_sync'") ]]; then
  sqlite3 "$db" <"$repo/db_tool/household_schema.sql"
fi
password=$(head -c 24 /dev/urandom | base64 | tr -d '/+=' | head -c 20)
printf '%s\n' "$password" | "$build/scorekeeper-db" add-user "$db" tester member >/dev/null
printf '%s\n' "$(head -c 24 /dev/urandom | base64)" |
  "$build/scorekeeper-db" add-user "$db" housemate member >/dev/null
# A third user, whose name a page without the household roster learns when they sign in here.
password3=$(head -c 24 /dev/urandom | base64 | tr -d '/+=' | head -c 20)
printf '%s\n' "$password3" | "$build/scorekeeper-db" add-user "$db" lodger member >/dev/null
# An admin, who sets the repeat rules of the chores (today.test.mjs).
password4=$(head -c 24 /dev/urandom | base64 | tr -d '/+=' | head -c 20)
printf '%s\n' "$password4" | "$build/scorekeeper-db" add-user "$db" keeper admin >/dev/null
for activity in "Wash the dishes:10" "Take out the rubbish:5" "Cook dinner:20"; do
  "$build/scorekeeper-db" add-activity "$db" "${activity%:*}" "${activity##*:}" >/dev/null
done
# A few days of the housemate's completions, so the leaderboard and history have company.
for days in 1 2 4; do
  when=$(date -u -d "-$days days" +%Y-%m-%dT%H:%M:%S.000Z)
  sqlite3 "$db" "INSERT INTO history (uid, taskid, time, pointsGained) VALUES (2, 1, '$when', 10)"
done
when=$(date -u -d "-3 days" +%Y-%m-%dT%H:%M:%S.000Z)
sqlite3 "$db" "INSERT INTO history (uid, taskid, time, pointsGained) VALUES (3, 2, '$when', 5)"

# The same machine-wide lock as the integration tests' services: one service on 8080 at a time.
exec 9>"$("$repo/tools/port_lock_path.sh")"
flock 9
if (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null; then
  echo "browser tests: something already listens on 127.0.0.1:8080" >&2
  exit 1
fi

(
  cd "$work"
  exec env SCOREKEEPER_MODE=release SCOREKEEPER_HOUSEHOLD=on ASAN_OPTIONS=detect_leaks=0 "$build/scorekeeper"
) >"$work/service.out" 2>"$work/service.err" 9>&- &
service_pid=$!
for _ in $(seq 1 300); do
  if (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null; then
    break
  fi
  if ! kill -0 "$service_pid" 2>/dev/null; then
    echo "browser tests: the service ended at start:" >&2
    cat "$work/service.err" >&2
    exit 1
  fi
  sleep 0.05
done

echo "== page in Chromium"
status=0
SCOREKEEPER_URL=http://127.0.0.1:8080 \
  SCOREKEEPER_TEST_USER=tester SCOREKEEPER_TEST_PASSWORD="$password" SCOREKEEPER_TEST_ROLE=member \
  CHROMIUM="$chromium" SCREENSHOT_DIR="$build/browser-screenshots" \
  node --test "$here/page.test.mjs" || status=$?
# Then the household's daily use, on the data the first file left (one file at a time).
SCOREKEEPER_URL=http://127.0.0.1:8080 \
  SCOREKEEPER_TEST_USER=tester SCOREKEEPER_TEST_PASSWORD="$password" \
  SCOREKEEPER_TEST_USER3=lodger SCOREKEEPER_TEST_PASSWORD3="$password3" \
  CHROMIUM="$chromium" SCREENSHOT_DIR="$build/browser-screenshots" \
  node --test "$here/household.test.mjs" || status=$?
# Then "Today" and the admin's repeat rules; then a year of completions, for the sync's bytes.
SCOREKEEPER_URL=http://127.0.0.1:8080 \
  SCOREKEEPER_TEST_USER=keeper SCOREKEEPER_TEST_PASSWORD="$password4" SCOREKEEPER_TEST_DB="$db" \
  SCOREKEEPER_MEMBER=tester SCOREKEEPER_MEMBER_PASSWORD="$password" \
  CHROMIUM="$chromium" SCREENSHOT_DIR="$build/browser-screenshots" \
  node --test "$here/today.test.mjs" || status=$?
SCOREKEEPER_URL=http://127.0.0.1:8080 SCOREKEEPER_TEST_DB="$db" \
  SCOREKEEPER_TEST_USER=keeper SCOREKEEPER_TEST_PASSWORD="$password4" \
  CHROMIUM="$chromium" SCREENSHOT_DIR="$build/browser-screenshots" \
  node --test "$here/sync.test.mjs" || status=$?
if ((status != 0)); then
  echo "== service standard error" >&2
  tail -n 50 "$work/service.err" >&2
  echo "== service request log (last lines)" >&2
  tail -n 30 "$work/service.out" >&2
fi
# Then the page on a phone through the shipped proxy, in a network namespace of its own.
SCOREKEEPER_BUILD="$build" CHROMIUM="$chromium" "$here/proxy_run.sh" 9>&- || status=$?
echo "screenshots: $build/browser-screenshots/"
exit "$status"
