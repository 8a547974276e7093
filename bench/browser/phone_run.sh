#!/usr/bin/env bash
# The page on a phone through the shipped HTTPS proxy, on a year of a busy household's history
# (the same data as run.sh: 500 activities, 20,000 completions by 5 users), measured rather than
# tested: Lighthouse's mobile run (performance, accessibility, best practices) on the signed-in
# dashboard, the longest main-thread task on sign-in and on a tick (phone 390x844, CPU slowed 4x),
# the bytes a repeat visit moves through the proxy (from nginx's access log: bodies as sent,
# compressed where the recipe compresses), and its first contentful paint. It enters a network
# namespace of its own and starts the service and nginx (deploy/proxy_setup.sh's files) there.
#
#   bench/browser/phone_run.sh              ROUNDS=3 by default; LIGHTHOUSE=0 to skip it
#   PAGE_DIR=/tmp/old bench/browser/phone_run.sh   times the frontend/ and scripts/ of PAGE_DIR
#
# Builds nothing: the service and tool of SCOREKEEPER_BUILD, or build/ (a release build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# shellcheck source=bench/browser/year_of_data.sh
source "$here/year_of_data.sh"
if [[ ${1:-} == -h || ${1:-} == --help ]]; then
  sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
if (($#)); then
  echo "phone_run: no arguments expected (see --help)" >&2
  exit 2
fi
if [[ ${SCOREKEEPER_OWN_NETNS:-} != 1 ]]; then
  # shellcheck disable=SC2016 # expanded by the inner shell
  exec env SCOREKEEPER_OWN_NETNS=1 unshare -n bash -c 'ip link set lo up && exec "$0"' "$0"
fi
build=$(cd "${SCOREKEEPER_BUILD:-$repo/build}" && pwd)
page_dir=$(cd "${PAGE_DIR:-$repo}" && pwd)
rows=${ROWS:-20000}
activities=${ACTIVITIES:-500}
for tool in scorekeeper scorekeeper-db; do
  [[ -x $build/$tool ]] || { echo "phone_run: no $build/$tool (set SCOREKEEPER_BUILD)" >&2; exit 1; }
done
chromium=${CHROMIUM:-$(command -v chromium || true)}
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[[ -n $chromium && -x $nginx_bin ]] || { echo "phone_run: chromium and nginx are needed" >&2; exit 1; }
if [[ ! -d $here/node_modules/playwright-core || ! -d $here/node_modules/lighthouse ]]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/scorekeeper-phone-bench-XXXXXX")
chmod 755 "$work"
service_pid=
# shellcheck disable=SC2317 # reached through the EXIT trap below
cleanup() {
  [[ -s $work/nginx/nginx.pid ]] && kill -QUIT "$(cat "$work/nginx/nginx.pid")" 2>/dev/null
  if [[ -n $service_pid ]]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  sleep 0.2
  rm -rf "$work"
}
trap cleanup EXIT

root=$work/root
mkdir -p "$root/database"
cp -R "$page_dir/frontend" "$page_dir/scripts" "$root/"
db=$root/database/data.db
"$build/scorekeeper-db" init "$db" >/dev/null
password=$(head -c 24 /dev/urandom | base64 | tr -d '/+=' | head -c 20)
printf '%s\n' "$password" | "$build/scorekeeper-db" add-user "$db" bench member >/dev/null
for n in alice bob carol dave; do
  printf '%s\n' "$(head -c 24 /dev/urandom | base64)" | "$build/scorekeeper-db" add-user "$db" "$n" member >/dev/null
done
fill_year_of_data "$db" "$activities" "$rows"
(cd "$root" && exec env SCOREKEEPER_MODE=release SCOREKEEPER_HOUSEHOLD=on "$build/scorekeeper") >/dev/null 2>"$work/service.err" &
service_pid=$!
for _ in $(seq 1 300); do
  (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null && break
  kill -0 "$service_pid" 2>/dev/null || { cat "$work/service.err" >&2; exit 1; }
  sleep 0.05
done

port=8443
proxy_password="proxy pass $RANDOM$RANDOM"
printf '%s\n' "$proxy_password" |
  "$repo/deploy/proxy_setup.sh" --dir "$work/proxy" --port "$port" --name localhost \
    --name 127.0.0.1 --user household >/dev/null
mkdir -p "$work/nginx"
worker_user=
[[ $(id -u) == 0 ]] && worker_user="user www-data;"
cat >"$work/nginx/nginx.conf" <<CONF
$worker_user
daemon on;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
  include /etc/nginx/mime.types;
  log_format bytes '\$request_uri \$status \$body_bytes_sent';
  access_log $work/nginx/access.log bytes;
  client_body_temp_path $work/nginx/client_body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  include $work/proxy/scorekeeper.conf;
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log"
spki=$(openssl x509 -in "$work/proxy/cert.pem" -pubkey -noout |
  openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64)
sleep 0.2

echo "phone bench: $activities activities, $rows history rows, page from $page_dir, through nginx"
SCOREKEEPER_URL=https://localhost:$port PROXY_USER=household PROXY_PASSWORD="$proxy_password" \
  CERT_SPKI="$spki" ACCESS_LOG="$work/nginx/access.log" BENCH_USER=bench BENCH_PASSWORD="$password" \
  CHROMIUM="$chromium" node "$here/phone.mjs"
