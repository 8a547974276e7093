#!/usr/bin/env bash
# Fails when a test starts threads in its own body (std::thread, std::jthread, std::async,
# pthread_create) and yet tools/test_tsan.sh would not run it. That script runs every test whose
# suite name ends in "Concurrency" (FairQueueConcurrency, PoolConcurrency, ...), found by that
# pattern alone, so a test can leave the ThreadSanitizer run only by a rename of its suite, and
# such a rename fails here. A test that starts threads without being about them (a reader that
# drains a pipe, clients that keep the service busy while it is killed) says so inside its body
# with a line `// Not a concurrency test: <why>`, which travels with it through renames and moves.
# Threads started in a helper that a test calls are not seen; the helper's callers should be
# named by the same rule.
#
#   tools/check_concurrency_tests.sh           check every tracked *_test.cc
#   tools/check_concurrency_tests.sh --list    print the tests of the Concurrency suites
#                                              (Suite.Name, one a line), after the check
set -euo pipefail
cd "$(dirname "$0")/.."

usage="usage: tools/check_concurrency_tests.sh [--list]"
list=0
case "${1:-}" in
  "") ;;
  --list) list=1 ;;
  -h | --help)
    echo "$usage"
    exit 0
    ;;
  *)
    echo "check_concurrency_tests: unknown option \"$1\"" >&2
    echo "$usage" >&2
    exit 2
    ;;
esac

# One line per test: file, line, Suite.Name, whether it starts threads, whether it says it is not
# a concurrency test. A block (a test, or a helper function at the top level of a test file) runs
# from its first line to the next line that closes a top-level block. A test starts threads when
# its body does or when it calls a helper of its file that does (helpers calling such helpers
# count too); a helper with the marker line starts none for its callers.
scan() {
  # shellcheck disable=SC2016 # the quoted program is awk's, and its $ are awk's fields
  git ls-files -z '*_test.cc' | xargs -0 awk '
    function finish_block() {
      if (kind != "") {
        n++
        b_kind[n] = kind; b_name[n] = name; b_line[n] = line; b_body[n] = body
        b_threads[n] = threads; b_exempt[n] = exempt
      }
      kind = ""
    }
    function finish_file(   i, j, changed) {
      finish_block()
      do {  # a helper that calls a helper starting threads starts them too
        changed = 0
        for (i = 1; i <= n; i++) {
          if (b_kind[i] != "helper" || b_threads[i] || b_exempt[i]) continue
          for (j = 1; j <= n; j++) {
            if (j != i && b_kind[j] == "helper" && b_threads[j] && !b_exempt[j] &&
                calls(b_body[i], b_name[j])) {
              b_threads[i] = 1; changed = 1; break
            }
          }
        }
      } while (changed)
      for (i = 1; i <= n; i++) {
        if (b_kind[i] != "test") continue
        for (j = 1; j <= n && !b_threads[i]; j++) {
          if (b_kind[j] == "helper" && b_threads[j] && !b_exempt[j] && calls(b_body[i], b_name[j]))
            b_threads[i] = 1
        }
        print file "\t" b_line[i] "\t" b_name[i] "\t" b_threads[i] "\t" b_exempt[i]
      }
      n = 0
    }
    function calls(text, fn) {
      return text ~ ("(^|[^A-Za-z0-9_:.>])" fn "[(]")
    }
    FNR == 1 { if (file != "") finish_file(); file = FILENAME }
    match($0, /^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[(][A-Za-z0-9_]+, *[A-Za-z0-9_]+[)]/) {
      finish_block()
      head = substr($0, RSTART, RLENGTH)
      sub(/^[A-Z_]+[(]/, "", head)
      sub(/[)]$/, "", head)
      split(head, part, /, */)
      kind = "test"; name = part[1] "." part[2]; line = FNR; body = ""; threads = 0; exempt = 0
      next
    }
    /^[A-Za-z_]/ && !/^(namespace|using|struct|class|enum|template|TEST)/ && !/;[ ]*$/ &&
        match($0, /[A-Za-z_][A-Za-z0-9_]*[(]/) {
      finish_block()
      kind = "helper"; name = substr($0, RSTART, RLENGTH - 1); line = FNR; body = $0
      threads = 0; exempt = 0
      next
    }
    kind != "" {
      body = body "\n" $0
      if ($0 ~ /std::j?thread([^:A-Za-z0-9_]|$)|std::async[ (]|pthread_create[ (]/) threads = 1
      if ($0 ~ /\/\/ Not a concurrency test: [^ ]/) exempt = 1
    }
    /^}/ { finish_block() }
    END { if (file != "") finish_file() }
  '
}

tests=$(scan)
status=0
while IFS=$'\t' read -r file line name threads exempt; do
  suite=${name%%.*}
  if [[ "$suite" == *Concurrency ]]; then
    if ((exempt)); then
      echo "$file:$line: $name is in a Concurrency suite but says it is not a concurrency test" >&2
      status=1
    fi
  elif ((threads && !exempt)); then
    echo "$file:$line: $name starts threads outside a Concurrency suite, so" \
      "tools/test_tsan.sh skips it (or say why: // Not a concurrency test: ...)" >&2
    status=1
  fi
done <<<"$tests"

selected=$(awk -F'\t' '$3 ~ /^[A-Za-z0-9_]*Concurrency\./ { print $3 }' <<<"$tests" | sort)
if [[ -z "$selected" ]]; then
  echo "check_concurrency_tests: no suite ends in \"Concurrency\"" >&2
  status=1
fi
if ((status != 0)); then
  exit "$status"
fi
if ((list)); then
  echo "$selected"
else
  echo "concurrency tests: $(wc -l <<<"$selected") in Concurrency suites; every other test that" \
    "starts threads says why it is not one"
fi
