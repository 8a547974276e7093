#!/usr/bin/env bash
# Installs what is missing, builds the service and its tool, makes a demo database when there is
# none, publishes the roster for the page, and runs the service in release mode on
# 127.0.0.1:8080 until Ctrl-C. Usage: tools/run.sh
#
# The demo database is also made when database/data.db is empty or holds no tables (as a start of
# the service without a database leaves it), never over a file that holds anything.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=OFF >/dev/null
cmake --build build -j "$(nproc)" --target scorekeeper scorekeeper-db

db=database/data.db
if [[ -e $db ]] && check_report=$(build/scorekeeper-db check "$db" 2>&1); then
  : # ready
elif ! build/scorekeeper-db demo "$db"; then
  # demo refuses a file that holds anything; say why the file is not usable as it is.
  [[ -n ${check_report:-} ]] && printf '%s\n' "$check_report" >&2
  echo "run: $db was left as it is; see Troubleshooting in README.md" >&2
  exit 1
fi
build/scorekeeper-db publish-roster "$db" scripts >/dev/null

SCOREKEEPER_MODE=release build/scorekeeper &
pid=$!
# A background job of a script ignores Ctrl-C, so the script passes it on.
stopped=0
trap 'stopped=1; kill -TERM "$pid" 2>/dev/null || true' INT TERM
for _ in $(seq 200); do
  kill -0 "$pid" 2>/dev/null || break
  if (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null; then
    # Another program may hold the port; ours then ends at once with its error.
    sleep 0.2
    kill -0 "$pid" 2>/dev/null || break
    echo "scorekeeper is running: open http://127.0.0.1:8080/ in a browser on this computer (Ctrl-C stops it)"
    break
  fi
  sleep 0.05
done
status=0
wait "$pid" || status=$?
if ((stopped)); then
  wait "$pid" 2>/dev/null || true
  status=0
fi
# Fold the write-ahead log into the file, so that database/data.db alone holds every completion
# (what a copy of the file alone, or a look with another program, expects). The service ended, so
# nothing else holds the log; a failure is reported but changes nothing in the exit status.
build/scorekeeper-db checkpoint "$db" >/dev/null ||
  echo "run: the log beside $db was left as it is; build/scorekeeper-db checkpoint $db folds it in" >&2
exit "$status"
