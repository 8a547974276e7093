#!/usr/bin/env bash
# Fails when an #include points against the allowed directions between the folders. The table
# below is the one place that lists them: a folder may include itself and the folders after its
# colon. Unit tests (*_test.cc) may also include test_support/; no production code may.
# Usage: tools/check_layering.sh
set -euo pipefail
cd "$(dirname "$0")/.."

allowed=(
  "base:"
  "html_template: base"
  "json: base"
  "storage: base"
  "server: base"
  "static_files: base server"
  "page: base server html_template"
  "records: base server json storage"
  "api: base server json storage records"
  "household: base server json storage records"
  "db_tool: base json storage"
  "main.cc: base server static_files page html_template json storage records api household"
  "test_support: base storage db_tool"
)

declare -A may
for rule in "${allowed[@]}"; do
  may[${rule%%:*}]="${rule#*:} "
done

status=0
while IFS= read -r file; do
  case "$file" in
    tests/* | bench/* | fuzz/*) continue ;;  # tests, benchmarks and fuzzers may reach anything
  esac
  from=${file%%/*}
  [[ "$file" == */* ]] || from=$file
  if [[ -z "${may[$from]+set}" ]]; then
    echo "$file: the folder '$from' has no row in tools/check_layering.sh" >&2
    status=1
    continue
  fi
  while IFS= read -r target; do
    to=${target%%/*}
    [[ "$target" == */* ]] || continue  # a generated header beside the build, not a folder
    [[ "$to" == "$from" ]] && continue
    # db_tool/schema_sql.h is made by the build from db_tool/schema.sql
    [[ -e "$target" ]] || [[ "$target" == db_tool/schema_sql.h ]] || {
      echo "$file: includes \"$target\", which does not exist" >&2
      status=1
      continue
    }
    if [[ "$to" == test_support && "$file" == *_test.cc ]]; then
      continue
    fi
    if [[ " ${may[$from]} " != *" $to "* ]]; then
      echo "$file: includes \"$target\", but $from may not depend on $to" >&2
      status=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files '*.cc' '*.h')
if ((status == 0)); then
  echo "layering: every include points the allowed way"
fi
exit $status
