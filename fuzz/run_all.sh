#!/usr/bin/env bash
# Builds every fuzz target (clang, AddressSanitizer + UndefinedBehaviorSanitizer, in build-fuzz/)
# and runs each one for a bounded time from its committed seeds in fuzz/corpus/<target>/.
# Fails when any target crashes, breaks one of its properties or reports a sanitizer error; the
# input that did it is saved as build-fuzz/artifacts/<target>-crash-* and named in the output.
#
#   fuzz/run_all.sh                        30 s per target
#   FUZZ_SECONDS=600 fuzz/run_all.sh       longer
#   FUZZ_TARGETS="json_body_fuzz" ...      only some targets
#
# Inputs the fuzzer finds that add coverage are kept in build-fuzz/corpus/<target>/ (outside the
# tree), so a later run continues where the last one stopped.
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS=${FUZZ_SECONDS:-30}
build=${FUZZ_BUILD_DIR:-build-fuzz}
# Absolute paths: the service targets change into a fixture folder of their own at start.
[[ "$build" == /* ]] || build=$(pwd)/$build

targets=${FUZZ_TARGETS:-$(cd fuzz && ls *_fuzz.cc | sed 's/\.cc$//' | tr '\n' ' ')}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DBUILD_FUZZERS=ON -DSANITIZE=ON -DBUILD_BENCHMARKS=OFF >/dev/null
# shellcheck disable=SC2086
if ! cmake --build "$build" -j "$(nproc)" --target $targets >"$build/build.log" 2>&1; then
  cat "$build/build.log"
  exit 1
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for t in $targets; do
  seeds=$(pwd)/fuzz/corpus/$t
  found=$build/corpus/$t
  mkdir -p "$found" "$build/artifacts"
  [[ -d "$seeds" ]] || { echo "$t: no seed folder $seeds" >&2; failed+=("$t"); continue; }
  log=$build/artifacts/$t.log
  dict=()
  [[ -f fuzz/$t.dict ]] && dict=(-dict="$(pwd)/fuzz/$t.dict")
  echo "== $t: ${FUZZ_SECONDS}s from $(ls "$seeds" | wc -l) seeds"
  # -close_fd_mask=1: the request log of the service targets would flood standard output.
  if "$build/fuzz/$t" -max_total_time="$FUZZ_SECONDS" -timeout=20 -rss_limit_mb=4096 \
    -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
    "${dict[@]+"${dict[@]}"}" "$found" "$seeds" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "   ok: ${runs:-?} executions"
  else
    echo "   FAILED (log: $log)"
    grep -E 'property broken|ERROR: |SUMMARY: |runtime error|Test unit written to' "$log" | head -20 |
      sed 's/^/   /'
    failed+=("$t")
  fi
done

if ((${#failed[@]} > 0)); then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
