#!/usr/bin/env bash
# Prepares Debian's nginx as an HTTPS reverse proxy in front of the service, so that phones and
# other computers on the home network can use the page while the service stays on 127.0.0.1.
# Run it again to add a person or change a password: what was set before stays.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

usage() {
  cat <<'USAGE'
usage: sudo deploy/proxy_setup.sh [--dir DIR] [--port PORT] [--name HOST]... [--user NAME]
                                  [--new-cert]

Writes into DIR (default /etc/nginx/scorekeeper):
  scorekeeper.conf   the server block, from deploy/proxy/scorekeeper.conf.in: HTTPS on PORT,
                     sign-in required on every path, X-Forwarded-For set
  unavailable.html   the page nginx shows when the service does not answer
  cert.pem key.pem   a self-signed certificate for the names given with --name (default: this
                     machine's host name, HOST.local and its addresses); kept when it exists,
                     so devices that trust it go on doing so; --new-cert makes a new one
  htpasswd           the proxy's sign-in: NAME (default "household") with a password asked on
                     the terminal (twice) or read as one line from standard input; run again
                     with another --user to add one, or the same to change its password
  proxy_setup.state  what was set (port, names), so that a later run keeps it

PORT is 8443 the first time, and afterwards what was set before. When scorekeeper.conf has
changes of your own, a new one is written only when it would differ, and yours is kept as
scorekeeper.conf.bak first. Every run prints the certificate's SHA-256 fingerprint, to compare
with the one a browser shows.

Then link DIR/scorekeeper.conf into /etc/nginx/sites-enabled/ and reload nginx (README.md, "Use
it from your other devices"). Needs nginx-light and openssl: tools/setup.sh --proxy.
USAGE
}

die() {  # die MESSAGE [STATUS]: 2 for wrong use, 1 for a failure
  echo "proxy_setup: $1" >&2
  exit "${2:-1}"
}
note() { echo "proxy_setup: $*"; }

dir=/etc/nginx/scorekeeper
port=
user=household
names=()
new_cert=0
while (($#)); do
  case $1 in
    --dir | --port | --name | --user)
      if (($# < 2)) || [[ -z $2 ]]; then
        die "$1 needs a value (see --help)" 2
      fi
      case $1 in
        --dir) dir=$2 ;;
        --port) port=$2 ;;
        --name) names+=("$2") ;;
        --user) user=$2 ;;
      esac
      shift 2
      ;;
    --new-cert) new_cert=1; shift ;;
    -h | --help) usage; exit 0 ;;
    *) die "unknown option \"$1\" (see --help)" 2 ;;
  esac
done
[[ -z $port ]] || { [[ $port =~ ^[0-9]+$ ]] && ((port > 0 && port < 65536)); } ||
  die "the port must be a number from 1 to 65535, not \"$port\"" 2
[[ $user =~ ^[A-Za-z0-9._-]+$ ]] || die "the user name may hold letters, digits, '.', '_' and '-' only, not \"$user\"" 2
for n in "${names[@]}"; do
  [[ $n =~ ^[A-Za-z0-9.:-]+$ ]] || die "a --name is a host name or an address, not \"$n\"" 2
done
[[ $dir != *'|'* && $dir != *$'\n'* ]] || die "the folder's path may not hold '|' or a line break" 2
for tool in openssl nginx; do
  command -v "$tool" >/dev/null 2>&1 || [[ -x /usr/sbin/$tool ]] ||
    die "$tool is missing; install it with: tools/setup.sh --proxy"
done

umask 077
if [[ ! -d $dir ]]; then
  mkdir -p "$dir"
  # nginx's workers (another user) open the sign-in file and the error page inside it.
  chmod 755 "$dir"
fi
dir=$(cd "$dir" && pwd)
conf=$dir/scorekeeper.conf
state=$dir/proxy_setup.state

# ---- what was set before -----------------------------------------------------------------------
# The state file is read as data, never run.
state_value() { [[ -f $state ]] && sed -n "s/^$1=//p" "$state" | tail -1; }
made_sha=$(state_value conf_sha256 || true)
if [[ -z $port ]]; then
  port=$(state_value port || true)
  # A server block written before the state file existed says its port itself.
  [[ -n $port || ! -f $conf ]] || port=$(sed -n 's/^ *listen \([0-9][0-9]*\) ssl;.*/\1/p' "$conf" | head -1)
  [[ $port =~ ^[0-9]+$ ]] || port=8443
fi
if ((${#names[@]} == 0)); then
  read -r -a names <<<"$(state_value names || true)"
fi
if ((${#names[@]} == 0)); then
  host=$(hostname)
  names=("$host" "$host.local" localhost)
  for address in $(hostname -I 2>/dev/null || true); do
    names+=("$address")
  done
fi

# ---- the certificate ---------------------------------------------------------------------------
if ((new_cert)) || [[ ! -s $dir/cert.pem || ! -s $dir/key.pem ]]; then
  san=
  for n in "${names[@]}"; do
    if [[ $n =~ ^[0-9.]+$ || $n == *:* ]]; then
      san+="${san:+,}IP:$n"
    else
      san+="${san:+,}DNS:$n"
    fi
  done
  if ! made=$(openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 825 \
    -subj "/CN=${names[0]}" -addext "subjectAltName=$san" \
    -addext "basicConstraints=critical,CA:FALSE" -addext "extendedKeyUsage=serverAuth" \
    -keyout "$dir/key.pem.new" -out "$dir/cert.pem.new" 2>&1); then
    rm -f "$dir/key.pem.new" "$dir/cert.pem.new"
    die "openssl could not make the certificate for ${names[*]}; nothing was changed:
$made"
  fi
  mv "$dir/key.pem.new" "$dir/key.pem"
  chmod 644 "$dir/cert.pem.new"  # the certificate is public; the key stays the owner's
  mv "$dir/cert.pem.new" "$dir/cert.pem"
  cert_said="made a certificate for ${names[*]}"
else
  cert_said="kept the certificate $dir/cert.pem"
fi
fingerprint=$(openssl x509 -in "$dir/cert.pem" -noout -fingerprint -sha256 2>&1) ||
  die "openssl cannot read $dir/cert.pem (make a new one with --new-cert):
$fingerprint"
note "$cert_said; SHA-256 fingerprint ${fingerprint#*=}"

# ---- the sign-in -------------------------------------------------------------------------------
if [[ -t 0 ]]; then
  while :; do
    read -r -s -p "Proxy password for \"$user\": " password
    echo >&2
    read -r -s -p "Again: " again
    echo >&2
    [[ $password == "$again" ]] && break
    echo "The two passwords differ; try again." >&2
  done
else
  IFS= read -r password || true
fi
((${#password} >= 8)) || die "the password is too short (${#password} characters); it needs at least 8"
# SHA-512 crypt, which nginx checks through the system's crypt(); never on the command line.
hash=$(printf '%s\n' "$password" | openssl passwd -6 -stdin 2>&1) ||
  die "openssl could not hash the password:
$hash"
touch "$dir/htpasswd"
{
  grep -v "^$user:" "$dir/htpasswd" || true
  printf '%s:%s\n' "$user" "$hash"
} >"$dir/htpasswd.new"
# nginx's workers read the file for each request: readable by their group, not by everyone.
if getent group www-data >/dev/null 2>&1 && [[ $(id -u) == 0 ]]; then
  chgrp www-data "$dir/htpasswd.new"
  chmod 640 "$dir/htpasswd.new"
else
  chmod 644 "$dir/htpasswd.new"
fi
mv "$dir/htpasswd.new" "$dir/htpasswd"
users=$(cut -d: -f1 "$dir/htpasswd" | paste -sd, - | sed 's/,/, /g')
note "the proxy's sign-in for \"$user\" is set (users: $users)"
# An existing folder keeps its mode; say so when nginx's workers could not open the files in it.
mode=$(stat -c %a "$dir")
if [[ $mode != *[1357] ]] && ! [[ $(stat -c %G "$dir") == www-data && ${mode: -2:1} == [1357] ]]; then
  note "warning: nginx's workers cannot reach $dir/htpasswd (the folder's mode is $mode): chmod o+x $dir"
fi

# ---- the server block and its error page ---------------------------------------------------------
install -m 644 "$here/proxy/unavailable.html" "$dir/unavailable.html"
sed -e "s|@PORT@|$port|g" -e "s|@DIR@|$dir|g" "$here/proxy/scorekeeper.conf.in" >"$conf.new"
chmod 644 "$conf.new"
sha_of() { sha256sum "$1" | cut -d' ' -f1; }
port_in() { sed -n 's/^ *listen \([0-9][0-9]*\) ssl;.*/\1/p' "$1" | head -1; }
made_now=$(sha_of "$conf.new")
if [[ ! -f $conf ]]; then
  mv "$conf.new" "$conf"
  note "wrote $conf (HTTPS on port $port)"
elif cmp -s "$conf" "$conf.new"; then
  rm -f "$conf.new"
  note "kept $conf (HTTPS on port $port)"
elif [[ $made_now == "$made_sha" ]]; then
  # This run would write what the last one wrote: the differences are the owner's edits.
  rm -f "$conf.new"
  note "kept $conf with the changes made to it by hand (HTTPS on port $(port_in "$conf"))"
else
  old_port=$(port_in "$conf")
  changed="the recipe changed"
  [[ $old_port == "$port" ]] || changed="the port changed from ${old_port:-none} to $port"
  if [[ $(sha_of "$conf") != "$made_sha" ]]; then
    cp -p "$conf" "$conf.bak"
    note "$conf had changes not made by this script; they are kept in $conf.bak ($changed; diff -u $conf.bak $conf shows the difference)"
  else
    note "updated $conf: $changed"
  fi
  mv "$conf.new" "$conf"
  note "wrote $conf (HTTPS on port $port)"
fi
{
  echo "# Written by deploy/proxy_setup.sh: what a later run keeps. Edit with care."
  echo "port=$port"
  echo "names=${names[*]}"
  echo "conf_sha256=$made_now"
} >"$state.new"
mv "$state.new" "$state"
