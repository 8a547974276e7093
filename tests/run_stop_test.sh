#!/usr/bin/env bash
# tools/run.sh, stopped as Ctrl-C stops it, leaves database/data.db holding every completion on
# its own: the service ends without folding its write-ahead log into the file (a killed process
# cannot), so the script does it after the service exits. Without that, a copy of data.db alone
# holds none of the completions since the last checkpoint.
#
#   tests/run_stop_test.sh SCOREKEEPER SCOREKEEPER-DB
#
# Runs tools/run.sh from a copy of the tree with the built programs in build/, and with setup and
# cmake replaced by no-ops (the programs are built already). Needs curl. Uses 127.0.0.1:8080.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
service_bin=$(realpath "${1:?usage: tests/run_stop_test.sh SCOREKEEPER SCOREKEEPER-DB}")
tool_bin=$(realpath "${2:?usage: tests/run_stop_test.sh SCOREKEEPER SCOREKEEPER-DB}")
work=$(mktemp -d "${TMPDIR:-/tmp}/scorekeeper-run-XXXXXX")
run_pid=
cleanup() {
  [[ -n $run_pid ]] && kill -TERM "$run_pid" 2>/dev/null && wait "$run_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "run_stop_test: $*" >&2
  [[ -f $work/out ]] && sed 's/^/  run.sh: /' "$work/out" | grep -v '\[access\]' >&2
  exit 1
}

top=$work/top
mkdir -p "$top/tools" "$top/build" "$top/database" "$work/bin"
cp "$here/../tools/run.sh" "$top/tools/"
cp -r "$here/../frontend" "$here/../scripts" "$top/"
rm -f "$top/scripts/roster.json"
ln -s "$service_bin" "$top/build/scorekeeper"
ln -s "$tool_bin" "$top/build/scorekeeper-db"
printf '#!/bin/sh\nexit 0\n' >"$top/tools/setup.sh"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/cmake"
chmod +x "$top/tools/setup.sh" "$work/bin/cmake"

(cd "$top" && PATH=$work/bin:$PATH exec tools/run.sh) >"$work/out" 2>&1 &
run_pid=$!
for _ in $(seq 100); do
  grep -q "scorekeeper is running" "$work/out" && break
  kill -0 "$run_pid" 2>/dev/null || fail "tools/run.sh ended before the service ran"
  sleep 0.1
done
grep -q "scorekeeper is running" "$work/out" || fail "the service did not start within 10 s"

completions=50
for i in $(seq "$completions"); do
  status=$(curl -s -o /dev/null -w '%{http_code}' -X POST \
    -d "{\"uid\":1,\"tid\":1,\"time\":\"run-$i\",\"pointsGained\":10}" \
    http://127.0.0.1:8080/completeTask)
  [[ $status == 200 ]] || fail "completion $i answered $status"
done
[[ -s $top/database/data.db-wal ]] || fail "the completions were expected in the log first"

# What Ctrl-C does to the script (a job started with & has SIGINT ignored, hence TERM).
kill -TERM "$run_pid"
status=0
wait "$run_pid" || status=$?
run_pid=
((status == 0)) || fail "tools/run.sh ended with status $status"
if [[ -s $top/database/data.db-wal ]]; then
  fail "a log of $(stat -c %s "$top/database/data.db-wal") bytes was left beside data.db"
fi
cp "$top/database/data.db" "$work/alone.db"
kept=$(sqlite3 "$work/alone.db" "SELECT count(*) FROM history WHERE time LIKE 'run-%'")
((kept == completions)) || fail "data.db alone holds $kept of the $completions completions"
[[ $(stat -c %a "$top/database/data.db") == 600 ]] || fail "data.db is no longer mode 0600"
echo "data.db alone holds all $completions completions after the stop"
