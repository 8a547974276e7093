#!/usr/bin/env bash
# The shipped nginx configuration (deploy/proxy_setup.sh with deploy/proxy/scorekeeper.conf.in) in
# front of the real service, with real nginx and curl, in a scratch working directory:
#   - the certificate the script made verifies for the name it was made for;
#   - without the proxy's password, or with a wrong one, every route is refused (401) and
#     nothing reaches the service;
#   - with it, sign-in (POST /login) and Done (POST /completeTask) work through the proxy, and
#     the page and its files load;
#   - the request log shows the client's own address, taken from X-Forwarded-For, and not an
#     address the client made up in a header of its own;
#   - the web-app manifest and the icons load without the password, nothing else does;
#   - JSON, JavaScript, CSS and SVG come compressed to a client that asks for it;
#   - a second run of the script (another --user) keeps the port, the certificate and the other
#     users, prints the fingerprint again, keeps a hand edit (or a .bak of it and a line saying
#     so when the block must change), and leaves an existing --dir's mode alone; openssl's errors
#     are shown; --help prints the usage;
#   - when the service does not answer, the proxy's own page says so, with status 502.
# The requests are made with curl, not a browser.
#
#   tests/proxy_test.sh SCOREKEEPER SCOREKEEPER_DB
#
# The service takes its fixed port, 127.0.0.1:8080 (run it where no other service runs, e.g. in a
# network namespace; ctest runs it under the port8080 lock). The proxy takes the first free port
# from 9443 up (not the default 8443, so that a later run keeping it shows), or PROXY_PORT.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
service_bin=${1:?usage: tests/proxy_test.sh SCOREKEEPER SCOREKEEPER_DB}
tool_bin=${2:?usage: tests/proxy_test.sh SCOREKEEPER SCOREKEEPER_DB}
service_bin=$(realpath "$service_bin")
tool_bin=$(realpath "$tool_bin")
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
for needed in "$nginx_bin" "$(command -v curl || true)" "$(command -v openssl || true)"; do
  if [[ ! -x $needed ]]; then
    echo "proxy test: nginx, curl and openssl are needed (tools/setup.sh --test installs them)" >&2
    exit 1
  fi
done

failures=0
check() {  # check DESCRIPTION WANT GOT
  if [[ $2 == "$3" ]]; then
    echo "ok    $1"
  else
    echo "FAIL  $1: wanted [$2], got [$3]" >&2
    failures=$((failures + 1))
  fi
}
contains() {  # contains DESCRIPTION NEEDLE HAYSTACK
  if [[ $3 == *"$2"* ]]; then
    echo "ok    $1"
  else
    echo "FAIL  $1: [$2] not in [$3]" >&2
    failures=$((failures + 1))
  fi
}

work=$(mktemp -d "${TMPDIR:-/tmp}/scorekeeper-proxy-XXXXXX")
chmod 755 "$work"  # nginx's workers run as another user and read the sign-in file
service_pid=
cleanup() {
  if [[ -s $work/nginx/nginx.pid ]]; then
    kill -QUIT "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true
  fi
  if [[ -n $service_pid ]]; then
    kill -KILL "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  sleep 0.2
  rm -rf "$work"
}
trap cleanup EXIT

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
wait_port() {  # wait_port PORT PID: bounded, and only while the process lives
  for _ in $(seq 200); do
    port_open "$1" && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# ---- the service, laid out like production --------------------------------------------------
root=$work/root
mkdir -p "$root/database"
cp -R "$repo/frontend" "$repo/scripts" "$root/"
demo=$(cd "$root" && "$tool_bin" demo database/data.db)
password=$(sed -n 's/^  password: //p' <<<"$demo")
[[ -n $password ]] || { echo "proxy test: no demo password in: $demo" >&2; exit 1; }

# One service at a time on the fixed port, as the C++ integration tests take it.
exec 9>"$("$repo/tools/port_lock_path.sh")"
flock 9
(cd "$root" && exec env SCOREKEEPER_MODE=release SCOREKEEPER_HOUSEHOLD=on "$service_bin" >"$work/service.out" 2>"$work/service.err") &
service_pid=$!
wait_port 8080 "$service_pid" || { echo "proxy test: the service did not start" >&2; cat "$work/service.err" >&2; exit 1; }

# ---- the proxy, made by the shipped script ------------------------------------------------------
port=${PROXY_PORT:-}
if [[ -z $port ]]; then
  for candidate in $(seq 9443 9543); do
    if ! port_open "$candidate"; then
      port=$candidate
      break
    fi
  done
fi
proxy_password="proxy pass $RANDOM$RANDOM"
printf '%s\n' "$proxy_password" |
  "$repo/deploy/proxy_setup.sh" --dir "$work/proxy" --port "$port" --name localhost \
    --name 127.0.0.1 --user household >"$work/setup.out"
first_port_line=$(grep -E '^ *listen [0-9]+ ssl;' "$work/proxy/scorekeeper.conf")
mkdir -p "$work/nginx"
worker_user=
if [[ $(id -u) == 0 ]]; then
  worker_user="user www-data;"  # what Debian's nginx.conf says; the script made the file for it
fi
cat >"$work/nginx/nginx.conf" <<CONF
# Debian's /etc/nginx/nginx.conf, cut down to what the server block needs, in a private prefix.
$worker_user
daemon on;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log info;
events { worker_connections 64; }
http {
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
for _ in $(seq 100); do
  port_open "$port" && break
  sleep 0.05
done
port_open "$port" || { echo "proxy test: nginx did not listen on $port" >&2; cat "$work/nginx/error.log" >&2; exit 1; }

base=https://localhost:$port
# Each request comes from 127.0.0.7, and the service's own connection from nginx from 127.0.0.1.
tls=(--silent --show-error --cacert "$work/proxy/cert.pem" --interface 127.0.0.7
  --resolve "localhost:$port:127.0.0.1" --max-time 10)
status() { curl "${tls[@]}" -o /dev/null -w '%{http_code}' "$@"; }

# ---- the certificate -----------------------------------------------------------------------------
check "the certificate verifies for localhost" 200 \
  "$(curl "${tls[@]}" -o /dev/null -w '%{http_code}' -u "household:$proxy_password" "$base/")"
check "key readable by its owner only" 600 "$(stat -c %a "$work/proxy/key.pem")"

# ---- without the password, nothing ---------------------------------------------------------------
log_before=$(wc -l <"$work/service.out")
routes=(
  "GET /" "GET /index.html" "GET /scripts/app.js" "GET /household/roster" "GET /getTasks"
  "GET /getHistory" "GET /nothing-here" "POST /login" "POST /addTask" "POST /completeTask"
  "POST /login/" "HEAD /"
)
for route in "${routes[@]}"; do
  method=${route% *}
  path=${route#* }
  body=()
  [[ $method == POST ]] && body=(--data '{"name":"demo","password":"'"$password"'"}')
  head=()
  [[ $method == HEAD ]] && head=(--head)
  check "$route without a password is refused" 401 "$(status -X "$method" "${head[@]}" "${body[@]}" "$base$path")"
  check "$route with a wrong password is refused" 401 \
    "$(status -X "$method" "${head[@]}" "${body[@]}" -u "household:wrong password" "$base$path")"
  check "$route with another user's name is refused" 401 \
    "$(status -X "$method" "${head[@]}" "${body[@]}" -u "demo:$proxy_password" "$base$path")"
done
check "plain HTTP on the proxy's port is refused" 400 \
  "$(curl --silent -o /dev/null -w '%{http_code}' --max-time 10 "http://127.0.0.1:$port/getTasks")"
check "no refused request reached the service" "$log_before" "$(wc -l <"$work/service.out")"

# ---- with it, the page works -----------------------------------------------------------------------
auth=(-u "household:$proxy_password")
page=$(curl "${tls[@]}" "${auth[@]}" "$base/")
contains "the page loads" "<!DOCTYPE html>" "$page"
check "its script loads" 200 "$(status "${auth[@]}" "$base/scripts/app.js")"
contains "the roster loads" '"name": "demo"' "$(curl "${tls[@]}" "${auth[@]}" "$base/household/roster")"

login=$(curl "${tls[@]}" "${auth[@]}" -H 'X-Forwarded-For: 203.0.113.9' \
  --data '{"name":"demo","password":"'"$password"'"}' -w '\n%{http_code}' "$base/login")
check "sign-in through the proxy" 200 "${login##*$'\n'}"
contains "sign-in answers the user" '"name": "demo"' "$login"
contains "sign-in answers the role" '"role": "admin"' "$login"
check "a wrong sign-in through the proxy" 404 \
  "$(status "${auth[@]}" --data '{"name":"demo","password":"nope"}' "$base/login")"

done_reply=$(curl "${tls[@]}" "${auth[@]}" -H 'X-Real-IP: 198.51.100.4' \
  --data '{"uid":1,"tid":1,"time":"2026-12-21T09:00:00.000Z","pointsGained":10}' \
  -w '\n%{http_code}' "$base/completeTask")
check "Done through the proxy" 200 "${done_reply##*$'\n'}"
history=$(curl "${tls[@]}" "${auth[@]}" "$base/getHistory")
contains "the completion is stored" '"time": "2026-12-21T09:00:00.000Z"' "$history"

# ---- what a browser fetches without credentials -------------------------------------------------
for path in /scripts/manifest.json /scripts/icon.svg /scripts/icon-192.png /scripts/icon-maskable-512.png; do
  check "$path loads without the password" 200 "$(status "$base$path")"
done
for path in /scripts/manifest.json.bak /scripts/icon.svg/x /scripts/iconx.svg /scripts/style.css \
  /scripts/api.js /scripts/icon-.svg/../../getTasks /scripts/../getTasks; do
  check "$path still needs the password" 401 "$(status --path-as-is "$base$path")"
done

# ---- compression ---------------------------------------------------------------------------------
encoding() {  # encoding PATH: the Content-Encoding of the reply to a client that takes gzip
  curl "${tls[@]}" "${auth[@]}" -H 'Accept-Encoding: gzip' -o "$work/body.gz" -D - "$base$1" |
    tr -d '\r' | sed -n 's/^[Cc]ontent-[Ee]ncoding: *//p'
}
for path in /scripts/app.js /scripts/style.css /scripts/icon.svg /scripts/manifest.json /getTasks /; do
  check "$path comes compressed" gzip "$(encoding "$path")"
done
check "the compressed JavaScript is the file" "$(sha256sum <"$root/scripts/app.js")" \
  "$(encoding /scripts/app.js >/dev/null; gunzip -c "$work/body.gz" | sha256sum)"
check "a PNG is sent as it is" "" "$(encoding /scripts/icon-192.png)"

# ---- a second run of the script --------------------------------------------------------------------
fingerprint=$(openssl x509 -in "$work/proxy/cert.pem" -noout -fingerprint -sha256 | cut -d= -f2)
contains "the first run prints the fingerprint" "SHA-256 fingerprint $fingerprint" "$(cat "$work/setup.out")"
cert_before=$(sha256sum <"$work/proxy/cert.pem")
printf '%s\n' "alice's password" |
  "$repo/deploy/proxy_setup.sh" --dir "$work/proxy" --user alice >"$work/setup2.out" 2>&1 ||
  check "the second run succeeds" 0 $?
check "the second run keeps the port" "$first_port_line" \
  "$(grep -E '^ *listen [0-9]+ ssl;' "$work/proxy/scorekeeper.conf")"
check "the second run keeps the certificate" "$cert_before" "$(sha256sum <"$work/proxy/cert.pem")"
contains "the second run prints the fingerprint again" "SHA-256 fingerprint $fingerprint" "$(cat "$work/setup2.out")"
kill -HUP "$(cat "$work/nginx/nginx.pid")"
sleep 0.5
check "the added user signs in" 200 "$(status -u "alice:alice's password" "$base/getTasks")"
check "the first user still signs in" 200 "$(status "${auth[@]}" "$base/getTasks")"

# The same in a folder of its own, for the edits and the folder's mode.
mkdir -m 750 "$work/proxy2"
setup2() { printf '%s\n' "password two" | "$repo/deploy/proxy_setup.sh" --dir "$work/proxy2" --name localhost "$@" 2>&1; }
setup2 --port 9443 >/dev/null
check "an existing --dir keeps its mode" 750 "$(stat -c %a "$work/proxy2")"
sed -i 's/client_max_body_size 64k;/client_max_body_size 96k; # ours/' "$work/proxy2/scorekeeper.conf"
out=$(setup2 --user bob)
contains "a run that changes nothing keeps a hand edit" "client_max_body_size 96k; # ours" \
  "$(cat "$work/proxy2/scorekeeper.conf")"
contains "... and says so" "changes made to it by hand (HTTPS on port 9443)" "$out"
out=$(setup2 --port 9444)
contains "a run that must change the block keeps the edit in .bak" "client_max_body_size 96k; # ours" \
  "$(cat "$work/proxy2/scorekeeper.conf.bak" 2>/dev/null)"
contains "... and says what changed" "kept in $work/proxy2/scorekeeper.conf.bak (the port changed from 9443 to 9444" "$out"
contains "... and listens on the new port" "listen 9444 ssl;" "$(cat "$work/proxy2/scorekeeper.conf")"
check "an existing --dir still keeps its mode" 750 "$(stat -c %a "$work/proxy2")"
contains "a folder the workers cannot pass through is named" "cannot reach $work/proxy2/htpasswd" "$out"

long_name=$(printf 'a%.0s' $(seq 70)).example
cert2_before=$(sha256sum <"$work/proxy2/cert.pem")
status2=0
out=$(printf '%s\n' "password two" |
  "$repo/deploy/proxy_setup.sh" --dir "$work/proxy2" --new-cert --name "$long_name" 2>&1) || status2=$?
check "an openssl failure ends with status 1" 1 "$status2"
contains "an openssl failure says so" "openssl could not make the certificate" "$out"
contains "... with openssl's own words" "string too long" "$out"
check "... and keeps the certificate" "$cert2_before" "$(sha256sum <"$work/proxy2/cert.pem")"

help=$("$repo/deploy/proxy_setup.sh" --help)
contains "--help prints the usage" "usage: sudo deploy/proxy_setup.sh [--dir DIR]" "$help"
check "--help prints no lines of the script" "" "$(grep -E 'set -euo|here=|^#' <<<"$help" || true)"

# ---- the request log -------------------------------------------------------------------------------
sleep 0.2
log=$(cat "$work/service.out")
login_line=$(grep '"/login"' <<<"$log" | head -1 || true)
done_line=$(grep '"/completeTask"' <<<"$log" | head -1 || true)
contains "the sign-in is logged with the client's address" "| 127.0.0.7 | POST" \
  "$(tr -s ' ' <<<"$login_line")"
contains "Done is logged with the client's address" "| 127.0.0.7 | POST" \
  "$(tr -s ' ' <<<"$done_line")"
check "no address the client made up is logged" "" "$(grep -E '203\.0\.113\.9|198\.51\.100\.4' <<<"$log" || true)"
check "the proxy's own address is never logged as the client" "" "$(grep -F '127.0.0.1 |' <<<"$log" || true)"

# ---- the service not answering ----------------------------------------------------------------------
kill -KILL "$service_pid"
wait "$service_pid" 2>/dev/null || true
service_pid=
down=$(curl "${tls[@]}" "${auth[@]}" -D "$work/down.head" "$base/getTasks" || true)
check "a stopped service is answered 502" 502 "$(head -1 "$work/down.head" | cut -d' ' -f2)"
contains "... with the proxy's own page" "The scoreboard computer is not answering" "$down"
contains "... as HTML" "text/html" "$(grep -i '^content-type' "$work/down.head")"
check "the page itself is not reachable as a path" 404 \
  "$(status "${auth[@]}" "$base/scorekeeper-proxy-unavailable.html")"

if ((failures)); then
  echo "proxy test: $failures failed" >&2
  echo "--- service log" >&2
  cat "$work/service.out" "$work/service.err" >&2
  echo "--- nginx error log" >&2
  cat "$work/nginx/error.log" >&2
  exit 1
fi
echo "proxy test: all passed"
