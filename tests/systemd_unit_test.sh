#!/usr/bin/env bash
# The systemd unit as deploy/service_unit.sh writes it (deploy/systemd/scorekeeper.service.in
# filled in) passes `systemd-analyze verify` without a single complaint, runs as the owner of
# database/ and never as root (also when the script runs as root), carries the sandboxing, turns
# the household layer on, publishes nothing at start, folds the log into the file at stop, and
# scores at most 1.5 in `systemd-analyze security` (the figure is printed). Skipped (status 77)
# where systemd-analyze does not exist.
#
#   tests/systemd_unit_test.sh SCOREKEEPER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
service_bin=$(realpath "${1:?usage: tests/systemd_unit_test.sh SCOREKEEPER}")
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze is not installed; skipped"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/scorekeeper-unit-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "systemd_unit_test: $*" >&2
  exit 1
}
script=$here/../deploy/service_unit.sh

# A top folder laid out like the repository's, with the built programs where the unit looks.
top=$work/top
mkdir -p "$top/build" "$top/database" "$top/frontend" "$top/scripts"
ln -s "$service_bin" "$top/build/scorekeeper"
ln -s "$(dirname "$service_bin")/scorekeeper-db" "$top/build/scorekeeper-db"

# The account the unit must name: the owner of database/, which is not root.
if (($(id -u) == 0)); then
  # Any existing account but root and nobody (which systemd warns about).
  owner=$(getent passwd | awk -F: '$3 > 0 && $3 < 65534 { print $1; exit }')
  [[ -n $owner ]] || fail "no account other than root and nobody to run the unit as"
  chown "$owner" "$top/database"
  # Run as root over a database/ of root's, the script refuses rather than name root.
  mkdir -p "$work/rooted/database"
  for args in "" "--user root"; do
    # shellcheck disable=SC2086 # the options are words
    if out=$("$script" --dir "$work/rooted" $args 2>&1); then
      fail "made a unit that runs as root ($args)"
    fi
    [[ $out == *"would run as root"*"useradd --system"* ]] || fail "the refusal does not say what to do: $out"
  done
else
  owner=$(id -un)
fi

"$script" --dir "$top" >"$work/scorekeeper.service" 2>"$work/stderr" || {
  cat "$work/stderr" >&2
  fail "deploy/service_unit.sh failed"
}
[[ ! -s $work/stderr ]] || fail "deploy/service_unit.sh warned: $(cat "$work/stderr")"
unit=$work/scorekeeper.service
if grep -n '@[A-Z]*@' "$unit"; then
  fail "a placeholder was left unfilled"
fi
report=$(systemd-analyze verify "$unit" 2>&1) || {
  printf '%s\n' "$report" >&2
  fail "systemd-analyze verify failed"
}
[[ -z $report ]] || fail "systemd-analyze complained:
$report"

for directive in "User=$owner" "WorkingDirectory=$top" "Environment=SCOREKEEPER_MODE=release" \
  "Environment=SCOREKEEPER_HOUSEHOLD=on" "ExecStart=$top/build/scorekeeper" \
  "ExecStopPost=-$top/build/scorekeeper-db checkpoint $top/database/data.db" \
  "Restart=on-failure" "NoNewPrivileges=yes" "ProtectSystem=strict" \
  "ReadWritePaths=$top/database" "PrivateTmp=yes" "SystemCallFilter=@system-service" \
  "SystemCallFilter=~@privileged" "SystemCallErrorNumber=EPERM" "MemoryDenyWriteExecute=yes" \
  "ProtectProc=invisible" "ProcSubset=pid" "CapabilityBoundingSet=" "PrivateUsers=yes"; do
  grep -qxF "$directive" "$unit" || fail "missing: $directive"
done
# Nothing is written by hand at start: the page asks the household routes.
if grep -nE '^ExecStartPre=|publish-roster' "$unit"; then
  fail "the unit runs something before the service"
fi

# --help is the usage text, not lines of the script.
help=$("$script" --help)
[[ $help == *"deploy/service_unit.sh [--user NAME] [--dir DIR]"* ]] || fail "--help: $help"
[[ $help != *"set -euo"* && $help != *"while (("* ]] || fail "--help prints the script: $help"

if security=$(systemd-analyze security --offline=yes "$unit" 2>&1); then
  score=$(sed -n 's/^→ Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$security")
  [[ -n $score ]] || fail "no exposure level in: $security"
  echo "systemd-analyze security --offline=yes: exposure $score"
  awk -v s="$score" 'BEGIN { exit !(s <= 1.5) }' || fail "exposure $score is above 1.5:
$(grep '✗' <<<"$security")"
else
  echo "systemd-analyze security --offline=yes is not supported here; exposure not measured"
fi
echo "unit verified"
