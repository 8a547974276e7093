#!/usr/bin/env bash
# Installs the Debian packages that are missing, in one of three sets:
#
#   tools/setup.sh           what building and running the service and its tool need
#   tools/setup.sh --proxy   that, and what the HTTPS proxy for other devices needs (nginx, openssl)
#   tools/setup.sh --test    all of it, and what testing and benchmarking add (sanitizer and fuzz
#                            toolchain, Chromium and node for the browser tests, wrk, perf, ...)
#
# tools/run.sh installs the first set; tools/test.sh and bench/run.sh the last. Idempotent:
# packages already present are left alone, and apt is not touched when nothing is missing. Uses
# sudo when not run as root.
set -euo pipefail

usage="usage: tools/setup.sh [--proxy | --test]"
set_name="run"
case "${1:-}" in
  "") ;;
  --proxy) set_name="proxy" ;;
  --test) set_name="test" ;;
  -h | --help)
    echo "$usage"
    exit 0
    ;;
  *)
    echo "setup: unknown option \"$1\"" >&2
    echo "$usage" >&2
    exit 2
    ;;
esac
if (($# > 1)); then
  echo "setup: one option at most" >&2
  echo "$usage" >&2
  exit 2
fi

# Building configures the unit tests too, so GoogleTest is part of running.
run_packages=(
  g++ cmake ninja-build pkg-config
  libboost1.81-dev libboost-stacktrace1.81-dev
  libsqlite3-dev libsodium-dev libgtest-dev
)
proxy_packages=(nginx-light openssl)
test_packages=(
  sqlite3 curl libbenchmark-dev
  clang clang-format libclang-rt-14-dev shellcheck
  wrk linux-perf
  chromium nodejs npm
)

packages=("${run_packages[@]}")
case $set_name in
  proxy) packages+=("${proxy_packages[@]}") ;;
  test) packages+=("${proxy_packages[@]}" "${test_packages[@]}") ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# nodejs and npm may come from outside Debian on some machines; a working node is enough.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]+"${missing[@]}"}"; do
    [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p")
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi
echo "setup: installing ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
