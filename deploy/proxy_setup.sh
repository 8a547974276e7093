#!/usr/bin/env bash
# Prepares Debian's nginx as an HTTPS reverse proxy in front of the service, so that phones and
# other computers on the home network can use the page while the service stays on 127.0.0.1.
#
#   sudo deploy/proxy_setup.sh [--dir DIR] [--port PORT] [--name HOST]... [--user NAME]
#
# Writes into DIR (default /etc/nginx/scorekeeper):
#   scorekeeper.conf  the server block, from deploy/proxy/scorekeeper.conf.in (HTTPS on PORT,
#                     default 8443, sign-in required on every path, X-Forwarded-For set)
#   cert.pem key.pem  a self-signed certificate for the names given with --name (default: this
#                     machine's host name, HOST.local and its addresses); kept when it exists, so
#                     devices that trust it go on doing so; --new-cert makes a new one
#   htpasswd          the proxy's sign-in: NAME (default "household") with a password asked on
#                     the terminal (twice) or read as one line from standard input; run again with
#                     another --user to add one, or the same to change its password
# Then link DIR/scorekeeper.conf into /etc/nginx/sites-enabled/ and reload nginx (README.md, "Use
# it from your other devices"). Needs nginx-light and openssl: tools/setup.sh --proxy.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

dir=/etc/nginx/scorekeeper
port=8443
user=household
names=()
new_cert=0
die() {
  echo "proxy_setup: $*" >&2
  exit 2
}
while (($#)); do
  case $1 in
    --dir) dir=${2:?--dir needs a folder}; shift 2 ;;
    --port) port=${2:?--port needs a number}; shift 2 ;;
    --name) names+=("${2:?--name needs a host name or address}"); shift 2 ;;
    --user) user=${2:?--user needs a name}; shift 2 ;;
    --new-cert) new_cert=1; shift ;;
    -h | --help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option \"$1\" (see --help)" ;;
  esac
done
{ [[ $port =~ ^[0-9]+$ ]] && ((port > 0 && port < 65536)); } || die "the port must be a number from 1 to 65535, not \"$port\""
[[ $user =~ ^[A-Za-z0-9._-]+$ ]] || die "the user name may hold letters, digits, '.', '_' and '-' only, not \"$user\""
for tool in openssl nginx; do
  command -v "$tool" >/dev/null 2>&1 || [[ -x /usr/sbin/$tool ]] ||
    die "$tool is missing; install it with: tools/setup.sh --proxy"
done

umask 077
mkdir -p "$dir"

# ---- the certificate ---------------------------------------------------------------------------
if ((${#names[@]} == 0)); then
  host=$(hostname)
  names=("$host" "$host.local" localhost)
  for address in $(hostname -I 2>/dev/null || true); do
    names+=("$address")
  done
fi
if ((new_cert)) || [[ ! -s $dir/cert.pem || ! -s $dir/key.pem ]]; then
  san=
  for n in "${names[@]}"; do
    if [[ $n =~ ^[0-9.]+$ || $n == *:* ]]; then
      san+="${san:+,}IP:$n"
    else
      san+="${san:+,}DNS:$n"
    fi
  done
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 825 \
    -subj "/CN=${names[0]}" -addext "subjectAltName=$san" \
    -addext "basicConstraints=critical,CA:FALSE" -addext "extendedKeyUsage=serverAuth" \
    -keyout "$dir/key.pem.new" -out "$dir/cert.pem.new" 2>/dev/null
  mv "$dir/key.pem.new" "$dir/key.pem"
  chmod 644 "$dir/cert.pem.new"  # the certificate is public; the key stays the owner's
  mv "$dir/cert.pem.new" "$dir/cert.pem"
  echo "proxy_setup: made a certificate for ${names[*]} (SHA-256 fingerprint $(openssl x509 -in "$dir/cert.pem" -noout -fingerprint -sha256 | cut -d= -f2))"
fi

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
hash=$(printf '%s\n' "$password" | openssl passwd -6 -stdin)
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
chmod 755 "$dir"

# ---- the server block --------------------------------------------------------------------------
sed -e "s|@PORT@|$port|g" -e "s|@DIR@|$dir|g" "$here/proxy/scorekeeper.conf.in" >"$dir/scorekeeper.conf.new"
chmod 644 "$dir/scorekeeper.conf.new"
mv "$dir/scorekeeper.conf.new" "$dir/scorekeeper.conf"
echo "proxy_setup: wrote $dir/scorekeeper.conf (HTTPS on port $port) and the sign-in for \"$user\""
