#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what clang-format makes of it (.clang-format).
# Usage: tools/check_format.sh        (clang-format -i on the files it names mends them)
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=${CLANG_FORMAT:-clang-format}
if ! command -v "$formatter" >/dev/null 2>&1; then
  echo "check_format: $formatter is not installed (tools/setup.sh installs it)" >&2
  exit 1
fi
git ls-files -z '*.cc' '*.h' | xargs -0 "$formatter" --dry-run --Werror
echo "format: every C++ file is as clang-format lays it out"
