#!/usr/bin/env bash
# The page on a phone through the shipped HTTPS proxy: deploy/proxy_setup.sh makes the
# certificate, the proxy's sign-in and the server block, real nginx serves them, and
# tests/browser/phone.test.mjs drives Debian's Chromium as a phone through them (installing the
# page, staying signed in, going offline, the service stopped and started again). It starts its
# own service on 127.0.0.1:8080 and nginx on 8443, in a network namespace of its own (it enters
# one itself), so that nothing else on the machine is in the way or sees them.
# Builds nothing: SCOREKEEPER_BUILD, or else build-asan/, or else build/.
# Usage: tests/browser/proxy_run.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
if [[ ${1:-} == -h || ${1:-} == --help ]]; then
  sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
if (($#)); then
  echo "proxy_run: no arguments expected (see --help)" >&2
  exit 2
fi

if [[ ${SCOREKEEPER_OWN_NETNS:-} != 1 ]]; then
  # shellcheck disable=SC2016 # expanded by the inner shell
  exec env SCOREKEEPER_OWN_NETNS=1 unshare -n bash -c 'ip link set lo up && exec "$0"' "$0"
fi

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
  echo "proxy_run: no build with scorekeeper and scorekeeper-db (set SCOREKEEPER_BUILD)" >&2
  exit 1
fi
build=$(cd "$build" && pwd)
chromium=${CHROMIUM:-$(command -v chromium || true)}
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
for needed in "$chromium" "$nginx_bin" "$(command -v openssl || true)"; do
  if [[ -z $needed || ! -x $needed ]]; then
    echo "proxy_run: chromium, nginx and openssl are needed (tools/setup.sh --test)" >&2
    exit 1
  fi
done
if [[ ! -d $here/node_modules/playwright-core || ! -d $here/node_modules/axe-core ]]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/scorekeeper-phone-XXXXXX")
chmod 755 "$work" # nginx's workers run as another user and read the sign-in file
# shellcheck disable=SC2317 # reached through the EXIT trap below
cleanup() {
  if [[ -s $work/nginx/nginx.pid ]]; then
    kill -QUIT "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true
    sleep 0.2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# ---- the service's folder, laid out like production (the test starts the service itself) ----
root=$work/root
mkdir -p "$root/database"
cp -R "$repo/frontend" "$repo/scripts" "$root/"
rm -f "$root/scripts/roster.json"
db=$root/database/data.db
"$build/scorekeeper-db" init "$db" >/dev/null
password=$(head -c 24 /dev/urandom | base64 | tr -d '/+=' | head -c 20)
printf '%s\n' "$password" | "$build/scorekeeper-db" add-user "$db" Anna member >/dev/null
printf '%s\n' "$(head -c 24 /dev/urandom | base64)" |
  "$build/scorekeeper-db" add-user "$db" Ben member >/dev/null
for activity in "Wash the dishes:10" "Take out the rubbish:5" "Water the plants:3"; do
  "$build/scorekeeper-db" add-activity "$db" "${activity%:*}" "${activity##*:}" >/dev/null
done

# ---- the proxy, made by the shipped script ---------------------------------------------------
port=8443
proxy_password="proxy pass $RANDOM$RANDOM"
printf '%s\n' "$proxy_password" |
  "$repo/deploy/proxy_setup.sh" --dir "$work/proxy" --port "$port" --name localhost \
    --name 127.0.0.1 --user household >"$work/setup.out"
mkdir -p "$work/nginx"
worker_user=
if [[ $(id -u) == 0 ]]; then
  worker_user="user www-data;" # what Debian's nginx.conf says; the script made the file for it
fi
cat >"$work/nginx/nginx.conf" <<CONF
# Debian's /etc/nginx/nginx.conf, cut down to what the server block needs, in a private prefix.
$worker_user
daemon on;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log info;
events { worker_connections 256; }
http {
  include /etc/nginx/mime.types;
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx/client_body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  include $work/proxy/scorekeeper.conf;
}
CONF
"$nginx_bin" -t -q -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log"
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log"
# The certificate's public key, which this Chromium is told to trust as if a CA had signed it.
spki=$(openssl x509 -in "$work/proxy/cert.pem" -pubkey -noout |
  openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64)

echo "== the page through the proxy, as a phone"
status=0
SCOREKEEPER_URL=https://localhost:$port PROXY_USER=household PROXY_PASSWORD="$proxy_password" \
  CERT_SPKI="$spki" NODE_EXTRA_CA_CERTS="$work/proxy/cert.pem" SCOREKEEPER_BIN="$build/scorekeeper" SERVICE_ROOT="$root" \
  SCOREKEEPER_TEST_USER=Anna SCOREKEEPER_TEST_PASSWORD="$password" \
  CHROMIUM="$chromium" SCREENSHOT_DIR="$build/browser-screenshots/phone" \
  node --test "$here/phone.test.mjs" || status=$?
if ((status != 0)); then
  echo "== nginx error log (last lines)" >&2
  tail -n 20 "$work/nginx/error.log" >&2
  echo "== service standard error" >&2
  tail -n 30 "$root/service.err" >&2 || true
fi
exit "$status"
