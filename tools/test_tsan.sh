#!/usr/bin/env bash
# The concurrency tests under ThreadSanitizer (build-tsan/): the fair queue, the connection pool,
# concurrent requests on one handler in the running service, and concurrent renderings of the
# page: the tests labelled "concurrency" (label_tests in the folders' CMakeLists.txt). Only the test
# programs that hold them are built.
# Fails on a failing test or on any ThreadSanitizer report, from a test program or from a
# service that a test started (reports go to build-tsan/tsan-reports/).
#
#   tools/test_tsan.sh
#   TSAN_LABEL=other tools/test_tsan.sh     another label
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TSAN_BUILD_DIR:-build-tsan}
[[ "$build" == /* ]] || build=$(pwd)/$build
TSAN_LABEL=${TSAN_LABEL:-concurrency}
targets=(base_tests pool_tests storage_tests static_files_tests html_template_tests scorekeeper
  fault_integration page_integration api_integration)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE_THREAD=ON \
  -DBUILD_BENCHMARKS=OFF >/dev/null
if ! cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >"$build/build.log" 2>&1; then
  cat "$build/build.log"
  exit 1
fi

reports=$build/tsan-reports
rm -rf "$reports"
mkdir -p "$reports"
# log_path: a report of a service child would otherwise go to a test's temporary stderr file.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=4:log_path=$reports/report"

status=0
ctest --test-dir "$build" --output-on-failure -L "^$TSAN_LABEL\$" -j "$(nproc)" || status=1
ran=$(ctest --test-dir "$build" -N -L "^$TSAN_LABEL\$" | sed -n 's/^Total Tests: //p')
echo "ThreadSanitizer: ${ran:-0} tests labelled '$TSAN_LABEL'"

if compgen -G "$reports/report*" >/dev/null; then
  echo "ThreadSanitizer reports:" >&2
  cat "$reports"/report* >&2
  status=1
fi
if [[ "${ran:-0}" == 0 ]]; then
  echo "no test is labelled '$TSAN_LABEL'" >&2
  status=1
fi
exit $status
