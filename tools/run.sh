#!/usr/bin/env bash
# Installs what is missing, builds the service and its tool, makes a demo database when there is
# none, and runs the service in release mode on 127.0.0.1:8080 until Ctrl-C. Usage: tools/run.sh
#
# The demo database is also made when database/data.db is empty or holds no tables (as a start of
# the service without a database leaves it), never over a file that holds anything. A database
# the service reads that lacks what the tool's upgrade adds is served as it is, with a note.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=OFF >/dev/null
cmake --build build -j "$(nproc)" --target scorekeeper scorekeeper-db

db=database/data.db
# check: 0 ready, 3 the service reads it but upgrade would add what it lacks, 1 not usable.
check_status=0
check_report="$db does not exist"
if [[ -e $db ]]; then
  check_report=$(build/scorekeeper-db check "$db" 2>&1) || check_status=$?
fi
if [[ ! -e $db ]] || ((check_status == 1)); then
  # demo makes a database where there is none or the file holds no tables, and refuses anything
  # else; then the first line of the check is the one verdict on the file.
  if ! build/scorekeeper-db demo "$db" 2>/dev/null; then
    verdict=${check_report%%$'\n'*}
    echo "run: ${verdict#scorekeeper-db: }" >&2
    echo "run: $db was left as it is; build/scorekeeper-db check $db says more, and Troubleshooting in README.md what to do" >&2
    exit 1
  fi
elif ((check_status == 3)); then
  # The service reads it as it is; say once what an upgrade would add.
  printf 'run: %s\n' "$check_report" >&2
fi

# The household layer (its routes under /household/) is on for the page; without the variable the
# service is exactly the five API routes, the page and its files.
SCOREKEEPER_MODE=release SCOREKEEPER_HOUSEHOLD=on build/scorekeeper &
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
