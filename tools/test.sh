#!/usr/bin/env bash
# Installs what is missing, checks the layout of the code (clang-format, include directions,
# Prettier for the page's JavaScript), that every test starting threads runs under
# ThreadSanitizer, and every tracked shell script (shellcheck), then builds and runs every test:
#   1. unit and integration tests under AddressSanitizer + UndefinedBehaviorSanitizer (ctest);
#   2. the concurrency tests under ThreadSanitizer;
#   3. each fuzz target for a short bounded time;
#   4. the browser tests against the real service.
# Usage: tools/test.sh
#        JOBS=4 tools/test.sh    build and test jobs (default: the number of CPUs)
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh --test
tools/check_format.sh
tools/check_layering.sh
tools/check_concurrency_tests.sh  # again in test_tsan.sh; here it fails before the long build

# Every tracked script: a name ending in .sh, or a first line that starts a shell.
scripts=()
while IFS= read -r -d '' file; do
  first=$(head -n 1 "$file" | tr -d '\0')
  if [[ "$file" == *.sh || "$first" =~ ^#!.*(/|env\ )(ba|da|k)?sh([[:space:]]|$) ]]; then
    scripts+=("$file")
  fi
done < <(git ls-files -z)
shellcheck "${scripts[@]}"
echo "shellcheck: ${#scripts[@]} scripts, nothing to report"

# The page's JavaScript as the locked Prettier lays it out (package.json at the top; the rule is
# .prettierrc). npm ci installs the locked version when another one, or none, is there.
locked=$(node -p 'require("./package-lock.json").packages["node_modules/prettier"].version')
installed=$(node -p 'require("./node_modules/prettier/package.json").version' 2>/dev/null || true)
if [[ $installed != "$locked" ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
npm run --silent check-format

export JOBS=${JOBS:-$(nproc)}
jobs=$JOBS
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON -DWERROR=ON \
  -DBUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir build-asan --output-on-failure -j "$jobs"

for step in tools/test_tsan.sh fuzz/run_all.sh tests/browser/run.sh; do
  if [[ -x "$step" ]]; then
    echo "== $step"
    "$step"
  fi
done
