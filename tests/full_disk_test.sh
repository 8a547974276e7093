#!/usr/bin/env bash
# Writes on a nearly full disk, in a private mount namespace on a small tmpfs (4 MiB), with the
# database in WAL mode as the tool makes it:
#   - with a few MiB left, more completions than the write-ahead log took to fill that room
#     before it was kept small (about 860) are all answered 200, and every one is in the table;
#     the log stays small and reads stay 200, also after a restart;
#   - a log that an earlier program left filling the disk (its automatic checkpoint off, killed
#     before it could checkpoint): while no byte is free, writes are answered 304 and nothing is
#     written; as soon as some room is freed, the next write is answered 200 and the log gives its
#     room back, and writes go on being answered 200.
#
#   tests/full_disk_test.sh SCOREKEEPER SCOREKEEPER_DB
#
# Re-runs itself under `unshare -mn` (a mount and a network namespace of its own, so the tmpfs and
# the fixed port 127.0.0.1:8080 are private); exits 77 (skipped) only when that is impossible here.
# Needs curl and the sqlite3 shell.
set -euo pipefail
usage="usage: tests/full_disk_test.sh SCOREKEEPER SCOREKEEPER_DB"
if [[ ${1:-} == --help ]]; then
  echo "$usage"
  exit 0
fi
if [[ $# -ne 2 ]]; then
  echo "$usage" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
service_bin=$(realpath "$1")
tool_bin=$(realpath "$2")

if [[ ${SCOREKEEPER_FULL_DISK_INSIDE:-} != 1 ]]; then
  if ! unshare -mn true 2>/dev/null; then
    echo "full disk test: skipped: cannot make a private mount and network namespace (unshare -mn needs root or user namespaces)" >&2
    exit 77
  fi
  exec env SCOREKEEPER_FULL_DISK_INSIDE=1 unshare -mn "$0" "$@"
fi

for needed in curl sqlite3; do
  if ! command -v "$needed" >/dev/null; then
    echo "full disk test: $needed is needed (tools/setup.sh --test installs it)" >&2
    exit 1
  fi
done

ip link set lo up
mount --make-rprivate / 2>/dev/null || true
work=$(mktemp -d "${TMPDIR:-/tmp}/scorekeeper-full-disk-XXXXXX")
disk=$work/disk
mkdir "$disk"
mount -t tmpfs -o size=4m tmpfs "$disk"
service_pid=
writer_pid=
cleanup() {
  for pid in $service_pid $writer_pid; do
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  umount "$disk" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # check DESCRIPTION WANT GOT
  if [[ $2 == "$3" ]]; then
    echo "ok    $1"
  else
    echo "FAIL  $1: wanted [$2], got [$3]" >&2
    failures=$((failures + 1))
  fi
}
check_above() {  # check_above DESCRIPTION LIMIT GOT
  if (($3 > $2)); then
    echo "ok    $1 ($3)"
  else
    echo "FAIL  $1: wanted above $2, got $3" >&2
    failures=$((failures + 1))
  fi
}
check_below() {  # check_below DESCRIPTION LIMIT GOT
  if (($3 < $2)); then
    echo "ok    $1 ($3)"
  else
    echo "FAIL  $1: wanted below $2, got $3" >&2
    failures=$((failures + 1))
  fi
}

port_open() { (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null; }
start_service() {
  (cd "$root" && exec env SCOREKEEPER_MODE=release "$service_bin" >>"$work/service.out" 2>&1) &
  service_pid=$!
  for _ in $(seq 200); do
    port_open && return 0
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "full disk test: the service did not start" >&2
  cat "$work/service.out" >&2
  exit 1
}
stop_service() {
  kill -KILL "$service_pid"
  wait "$service_pid" 2>/dev/null || true
  service_pid=
}
fill_disk() {  # fills every free byte with FILE
  dd if=/dev/zero of="$1" bs=4k 2>/dev/null || true
}
complete() {  # one POST /completeTask; prints the status
  curl -s -o /dev/null -w '%{http_code}' -X POST \
    --data '{"uid":1,"tid":1,"time":"2024-03-01 18:30","pointsGained":5}' \
    http://127.0.0.1:8080/completeTask
}
complete_times() {  # complete_times N: prints each status that came back, with its count
  for _ in $(seq "$1"); do
    complete
    echo
  done | sort | uniq -c | awk '{printf "%s:%s ", $2, $1}' | sed 's/ $//'
}
# Read through the service: the sqlite3 shell, when it closed the last connection to the file,
# would checkpoint the log itself.
history_rows() { curl -s http://127.0.0.1:8080/getHistory | grep -c '"uid"' || true; }
log_bytes() { stat -c %s "$root/database/data.db-wal" 2>/dev/null || echo 0; }
read_status() { curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:8080/getHistory; }

root=$disk/root
fresh_root() {
  rm -rf "$root" "$disk"/filler*
  mkdir -p "$root/database"
  cp -R "$repo/frontend" "$repo/scripts" "$root/"
  (cd "$root" && "$tool_bin" demo database/data.db >/dev/null)
}

# ---- a few MiB left ---------------------------------------------------------------------------
fresh_root
check "the tool makes the file in WAL mode" wal \
  "$(sqlite3 "$root/database/data.db" 'PRAGMA journal_mode')"
fill_disk "$disk/filler"
rm "$disk/filler"
# Leave a quarter of the disk used by others, the rest (about 3 MiB) free.
dd if=/dev/zero of="$disk/filler" bs=4k count=256 2>/dev/null
start_service
before=$(history_rows)
check "1200 writes with about 3 MiB left" "200:1200" "$(complete_times 1200)"
check "each of them is in the table" $((before + 1200)) "$(history_rows)"
check_below "the log's bytes stay under 64 pages" 262144 "$(log_bytes)"
check "a read" 200 "$(read_status)"
stop_service
start_service
check "writes after a restart" "200:20" "$(complete_times 20)"
stop_service

# ---- a log left filling the disk ----------------------------------------------------------------
# Another program runs STATEMENT again and again with the automatic checkpoint off until the disk
# is full, and is killed before it closes, so its log stays as large as the room was.
fill_log_by() {  # fill_log_by STATEMENT
  mkfifo "$work/sql"
  sqlite3 "$root/database/data.db" <"$work/sql" >/dev/null 2>&1 &
  writer_pid=$!
  {
    echo "PRAGMA wal_autocheckpoint = 0;"
    for _ in $(seq 4000); do
      echo "$1"
    done
    sleep 2
    kill -KILL "$writer_pid" 2>/dev/null || true
  } >"$work/sql" 2>/dev/null || true
  wait "$writer_pid" 2>/dev/null || true
  writer_pid=
  rm -f "$work/sql"
  fill_disk "$disk/filler"  # whatever the other program left
  check "the log fills the disk" 0 "$(df --output=avail "$disk" | tail -1 | tr -d ' ')"
  check_above "the log's bytes are above 1 MiB" 1048576 "$(log_bytes)"
}

# New rows: copying them into the file needs room the log took, so writes wait for room.
fresh_root
dd if=/dev/zero of="$disk/filler-freed-later" bs=4k count=128 2>/dev/null  # 512 KiB
fill_log_by "INSERT INTO history VALUES (1, 1, 'left by another program', 1);"
start_service
before=$(history_rows)
check "writes with no byte free" "304:5" "$(complete_times 5)"
check "no write happened" "$before" "$(history_rows)"
check "a read with no byte free" 200 "$(read_status)"
rm "$disk/filler-freed-later"
check "the first write once room was freed" 200 "$(complete)"
check_below "the log gave its room back: its bytes" 262144 "$(log_bytes)"
check "writes after that" "200:300" "$(complete_times 300)"
check "each write that was answered 200 is in the table" $((before + 301)) "$(history_rows)"
stop_service

# Changes to rows the file has: their pages fit where they are, so the first write that fails
# copies the log into the file, and is answered 200 when tried again; no room is freed.
# A log under the 1000 pages of the automatic checkpoint: 1 MiB is taken by others first.
fresh_root
dd if=/dev/zero of="$disk/filler-kept" bs=4k count=256 2>/dev/null
fill_log_by "UPDATE activities SET points = points + 1;"
start_service
before=$(history_rows)
check "writes with no byte freed" "200:50" "$(complete_times 50)"
check "each of them is in the table" $((before + 50)) "$(history_rows)"
check_below "the log gave its room back: its bytes" 262144 "$(log_bytes)"
stop_service

if ((failures > 0)); then
  echo "full disk test: $failures check(s) failed" >&2
  exit 1
fi
echo "full disk test: all checks passed"
