#!/usr/bin/env bash
# The concurrency tests under ThreadSanitizer (build-tsan/): the fair queue, the connection pool,
# concurrent requests on one handler in the running service, and concurrent renderings of the
# page. Which tests those are follows from their names, not from a list: every test whose suite
# name ends in "Concurrency" (tools/check_concurrency_tests.sh, run first, fails when a test
# starts threads outside such a suite without saying why), and every test of an executable whose
# tests are all labelled "concurrency" (pool_tests: the pool is shared by every connection thread).
# Only the test programs that hold them are built; a Concurrency suite in a program missing from
# `targets` below fails the run rather than dropping out of it.
# Fails on a failing test or on any ThreadSanitizer report, from a test program or from a
# service that a test started (reports go to build-tsan/tsan-reports/).
#
#   tools/test_tsan.sh
#   JOBS=4 tools/test_tsan.sh       build and test jobs (default: the number of CPUs)
set -euo pipefail
cd "$(dirname "$0")/.."

usage="usage: tools/test_tsan.sh"
case "${1:-}" in
  "") ;;
  -h | --help)
    echo "$usage"
    exit 0
    ;;
  *)
    echo "test_tsan: unknown option \"$1\"" >&2
    echo "$usage" >&2
    exit 2
    ;;
esac

jobs=${JOBS:-$(nproc)}
build=${TSAN_BUILD_DIR:-build-tsan}
[[ "$build" == /* ]] || build=$(pwd)/$build
targets=(base_tests pool_tests storage_tests static_files_tests html_template_tests scorekeeper
  fault_integration page_integration api_integration)
suite_pattern='^([^/.]*/)?[A-Za-z0-9]*Concurrency\.'
whole_label='^concurrency$'

declared=$(tools/check_concurrency_tests.sh --list)

mkdir -p "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE_THREAD=ON \
  -DBUILD_BENCHMARKS=OFF >/dev/null
if ! cmake --build "$build" -j "$jobs" --target "${targets[@]}" >"$build/build.log" 2>&1; then
  cat "$build/build.log"
  exit 1
fi

# The names ctest knows, by either rule; a parameterized test's "Instance/" and "/N" are dropped
# when they are compared with the declarations.
listed() {
  ctest --test-dir "$build" -N "$@" | sed -n 's/^ *Test *#[0-9]*: //p'
}
by_suite=$(listed -R "$suite_pattern")
selected=$(printf '%s\n%s\n' "$by_suite" "$(listed -L "$whole_label")" | sed '/^$/d' | sort -u)
unbuilt=$(comm -23 <(echo "$declared") \
  <(sed -e 's|^[^/.]*/||' -e 's|/[0-9]*$||' <<<"$by_suite" | sort -u))
if [[ -n "$unbuilt" ]]; then
  echo "test_tsan: these tests are in Concurrency suites but in no program built here" \
    "(add theirs to targets in tools/test_tsan.sh):" >&2
  while IFS= read -r name; do
    echo "  $name" >&2
  done <<<"$unbuilt"
  exit 1
fi

reports=$build/tsan-reports
rm -rf "$reports"
mkdir -p "$reports"
# log_path: a report of a service child would otherwise go to a test's temporary stderr file.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=4:log_path=$reports/report"

status=0
names=${selected//./\\.}
names=${names//$'\n'/|}
ctest --test-dir "$build" --output-on-failure -R "^($names)\$" -j "$jobs" || status=1
echo "ThreadSanitizer: $(wc -l <<<"$selected") tests, by suite:"
sed -e 's|^[^/.]*/||' -e 's|\..*||' <<<"$selected" | sort | uniq -c | sed 's/^ */  /'

if compgen -G "$reports/report*" >/dev/null; then
  echo "ThreadSanitizer reports:" >&2
  cat "$reports"/report* >&2
  status=1
fi
exit $status
