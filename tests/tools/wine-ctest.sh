#!/usr/bin/env bash
# tools/wine-ctest, on a small CTest project of its own: a test whose output shows Wine's
# launch failure is run again and counted, by its exact name; a test that ran and failed is
# never run again, and fails the run; a launch failure that persists fails it after three.
# Usage: wine-ctest.sh REPO
set -uo pipefail
shopt -s failglob  # a pattern that matches nothing is an error, not a word
repo=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each test notes its run in runs.log; a "once" test fails on its first run only.
cat >"$work/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(wine_ctest_check NONE)
enable_testing()
set(launch_failure "echo 'wine: ShellExecuteEx failed: Internal error.'")
function(check_test name script)
  add_test(NAME ${name} COMMAND sh -c "echo ${name} >>${CMAKE_SOURCE_DIR}/runs.log; ${script}")
endfunction()
check_test(Launch.once/0
  "[ -e launched ] && exit 0; touch launched; ${launch_failure}; exit 1")
check_test(passes "exit 0")
check_test(fails_once "[ -e failed ] && exit 0; touch failed; echo 'Expected: 1, actual: 2'; exit 1")
check_test(never_starts "${launch_failure}; exit 1")
CMAKE
cmake -S "$work" -B "$work/build" >/dev/null || { echo "FAIL: the check project does not configure"; exit 1; }

status=0
# Tests run (a regular expression); the status expected;, the lines of the retry log; and
# runs.log afterwards (sorted, one line a run, joined by spaces).
while IFS=';' read -r tests expected_status expected_retries expected_runs; do
  rm -f "$work/runs.log" "$work/retried.log" "$work/build/launched" "$work/build/failed"
  touch "$work/retried.log"
  got=0
  "$repo/tools/wine-ctest" "$work/retried.log" "$work/build" -R "$tests" >"$work/out" 2>&1 || got=$?
  retries=$(paste -sd ' ' "$work/retried.log")
  runs=$(sort "$work/runs.log" | paste -sd ' ')
  if [ "$got" -eq "$expected_status" ] && [ "$retries" = "$expected_retries" ] &&
     [ "$runs" = "$expected_runs" ]; then
    echo "ok: $tests: status $got, retried '$retries', runs '$runs'"
  else
    echo "FAIL: $tests: status $got (expected $expected_status), retried '$retries'" \
         "(expected '$expected_retries'), runs '$runs' (expected '$expected_runs')"
    sed 's/^/  /' "$work/out"
    status=1
  fi
done <<'CASES'
^(Launch\.once/0|passes)$;0;Launch.once/0;Launch.once/0 Launch.once/0 passes
^(Launch\.once/0|fails_once)$;1;;Launch.once/0 fails_once
^fails_once$;1;;fails_once
^never_starts$;1;never_starts never_starts;never_starts never_starts never_starts
^passes$;0;;passes
CASES
exit "$status"
