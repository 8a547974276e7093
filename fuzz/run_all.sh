#!/usr/bin/env bash
# Builds every fuzz target (clang, AddressSanitizer + UndefinedBehaviorSanitizer, in build-fuzz/)
# and runs them all at once, each for a bounded time from its committed seeds in
# fuzz/corpus/<target>/ and with one worker of its own, so the whole run takes about as long as
# one target (on two CPUs too: each stops at -max_total_time however much CPU it got). Each
# target's output goes to build-fuzz/artifacts/<target>.log. Fails when any target crashes,
# breaks one of its properties or reports a sanitizer error; the input that did it is saved as
# build-fuzz/artifacts/<target>-crash-* (or -leak-*, -timeout-*, ...) and named in the output.
#
#   fuzz/run_all.sh                        30 s for each target, all at once
#   FUZZ_SECONDS=600 fuzz/run_all.sh       longer
#   FUZZ_TARGETS="json_body_fuzz" ...      only some targets
#   JOBS=4 fuzz/run_all.sh                 build jobs (default: the number of CPUs)
#
# Inputs the fuzzer finds that add coverage are kept in build-fuzz/corpus/<target>/ (outside the
# tree), so a later run continues where the last one stopped.
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS=${FUZZ_SECONDS:-30}
jobs=${JOBS:-$(nproc)}
build=${FUZZ_BUILD_DIR:-build-fuzz}
# Absolute paths: the service targets change into a fixture folder of their own at start.
[[ "$build" == /* ]] || build=$(pwd)/$build

shopt -s nullglob
if [[ -n "${FUZZ_TARGETS:-}" ]]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  targets=()
  for source in fuzz/*_fuzz.cc; do
    name=${source##*/}
    targets+=("${name%.cc}")
  done
fi

mkdir -p "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DBUILD_FUZZERS=ON -DSANITIZE=ON -DBUILD_BENCHMARKS=OFF >/dev/null
if ! cmake --build "$build" -j "$jobs" --target "${targets[@]}" >"$build/build.log" 2>&1; then
  cat "$build/build.log"
  exit 1
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The targets run at once; those still running when this script stops early are stopped too.
declare -A pid=()
stop_running() {
  local t
  for t in "${!pid[@]}"; do
    kill "${pid[$t]}" 2>/dev/null || true
  done
}
trap stop_running EXIT
trap 'exit 130' INT TERM

failed=()
mkdir -p "$build/artifacts"
started=$SECONDS
for t in "${targets[@]}"; do
  seeds=$(pwd)/fuzz/corpus/$t
  found=$build/corpus/$t
  mkdir -p "$found"
  if [[ ! -d "$seeds" ]]; then
    echo "$t: no seed folder $seeds" >&2
    failed+=("$t")
    continue
  fi
  log=$build/artifacts/$t.log
  dict=()
  [[ -f fuzz/$t.dict ]] && dict=(-dict="$(pwd)/fuzz/$t.dict")
  seed_files=("$seeds"/*)
  echo "== $t: ${FUZZ_SECONDS}s from ${#seed_files[@]} seeds"
  # -close_fd_mask=1: the request log of the service targets would flood standard output.
  "$build/fuzz/$t" -max_total_time="$FUZZ_SECONDS" -timeout=20 -rss_limit_mb=4096 \
    -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
    "${dict[@]+"${dict[@]}"}" "$found" "$seeds" >"$log" 2>&1 &
  pid[$t]=$!
done

for t in "${targets[@]}"; do
  [[ -n "${pid[$t]+set}" ]] || continue
  log=$build/artifacts/$t.log
  status=0
  wait "${pid[$t]}" || status=$?
  unset "pid[$t]"
  if ((status == 0)); then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "== $t: ok, ${runs:-?} executions"
  else
    echo "== $t: FAILED with exit status $status (log: $log)"
    { grep -E 'property broken|ERROR: |SUMMARY: |runtime error' "$log" || true; } | head -20 |
      sed 's/^/   /'
    sed -n 's/.*Test unit written to /   the input: /p' "$log"
    failed+=("$t")
  fi
done
echo "fuzzing: ${#targets[@]} targets at once in $((SECONDS - started)) s"

if ((${#failed[@]} > 0)); then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
