#!/usr/bin/env bash
# Installs what is missing, builds the service, makes a demo database when there is none, and
# starts the service on 127.0.0.1:8080. Usage: tools/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=OFF >/dev/null
cmake --build build -j "$(nproc)"
if [[ -x build/scorekeeper-db && ! -e database/data.db ]]; then
  build/scorekeeper-db demo database/data.db
fi
exec build/scorekeeper
