#!/usr/bin/env bash
# The systemd unit (deploy/systemd/scorekeeper.service.in), filled in as the README says, passes
# `systemd-analyze verify` without a single complaint: every directive known and well-formed, the
# program there to run. Skipped (status 77) where systemd-analyze does not exist.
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
# A top folder laid out like the repository's, with the built service where the unit looks.
mkdir -p "$work/top/build" "$work/top/database" "$work/top/frontend" "$work/top/scripts"
ln -s "$service_bin" "$work/top/build/scorekeeper"
sed -e "s|@DIR@|$work/top|g" -e "s|@USER@|$(id -un)|g" \
  "$here/../deploy/systemd/scorekeeper.service.in" >"$work/scorekeeper.service"
if grep -n '@[A-Z]*@' "$work/scorekeeper.service"; then
  echo "a placeholder was left unfilled" >&2
  exit 1
fi
report=$(systemd-analyze verify "$work/scorekeeper.service" 2>&1) || {
  printf '%s\n' "$report" >&2
  exit 1
}
if [[ -n $report ]]; then
  printf 'systemd-analyze complained:\n%s\n' "$report" >&2
  exit 1
fi
for directive in "WorkingDirectory=$work/top" "Environment=SCOREKEEPER_MODE=release" \
  "Restart=on-failure" "NoNewPrivileges=yes" "ProtectSystem=strict" \
  "ReadWritePaths=$work/top/database" "PrivateTmp=yes"; do
  grep -qxF "$directive" "$work/scorekeeper.service" || {
    echo "missing: $directive" >&2
    exit 1
  }
done
echo "unit verified"
