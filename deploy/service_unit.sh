#!/usr/bin/env bash
# Prints the systemd unit for this checkout (deploy/systemd/scorekeeper.service.in filled in):
# the service runs from the repository's top folder as the account that owns database/, never as
# root, whoever runs this script (it is usually piped into `sudo tee`).
#
#   deploy/service_unit.sh [--user NAME] [--dir DIR] > scorekeeper.service
#
#   --user NAME  the account to run as (default: the owner of DIR/database); must exist, and not
#                be root. For a dedicated one: sudo useradd --system --no-create-home scorekeeper
#                and sudo chown -R scorekeeper: DIR/database
#   --dir DIR    the repository's top folder (default: the one this script is in)
# Installing the unit: README.md, "Run it as a system service".
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

dir=$(cd "$here/.." && pwd)
user=
die() {
  echo "service_unit: $*" >&2
  exit "${2:-1}"
}
usage() {
  sed -n '2,/^# Installing/p' "$0" | sed 's/^# \{0,1\}//'
}
while (($#)); do
  case $1 in
    --user) (($# >= 2)) || die "--user needs a name" 2; user=$2; shift 2 ;;
    --dir) (($# >= 2)) || die "--dir needs a folder" 2; dir=$2; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) die "unknown option \"$1\" (see --help)" 2 ;;
  esac
done
[[ -d $dir/database ]] || die "$dir/database does not exist: build and run it once first (tools/run.sh, then Ctrl-C)"
dir=$(cd "$dir" && pwd)
[[ $dir != *'|'* && $dir != *$'\n'* ]] || die "the folder's path holds a '|' or a line break"
owner=$(stat -c %U "$dir/database")
if [[ -z $user ]]; then
  user=$owner
fi
getent passwd "$user" >/dev/null || die "there is no account named \"$user\""
if [[ $(id -u "$user") == 0 ]]; then
  die "the service would run as root, since $dir/database belongs to \"$user\". Make an account for it:
  sudo useradd --system --no-create-home scorekeeper
  sudo chown -R scorekeeper: $dir/database
and run this again (or give --user NAME)"
fi
if [[ $owner != "$user" ]]; then
  echo "service_unit: $dir/database belongs to \"$owner\", not \"$user\"; the service cannot write it until: sudo chown -R $user: $dir/database" >&2
fi
for program in scorekeeper scorekeeper-db; do
  [[ -x $dir/build/$program ]] || echo "service_unit: $dir/build/$program is not built yet (tools/run.sh builds it)" >&2
done
sed -e "s|@DIR@|$dir|g" -e "s|@USER@|$user|g" "$here/systemd/scorekeeper.service.in"
