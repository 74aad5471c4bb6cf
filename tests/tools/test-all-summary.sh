#!/usr/bin/env bash
# tools/test-all's summary: one line a step with its result and time, and a last line for the
# whole run, when every step passes and when one fails (the steps after it do not run). The
# script runs from a copy beside stand-ins for the tools it calls and for cmake and ctest.
#
# Usage: test-all-summary.sh SOURCE_DIR
set -uo pipefail
shopt -s failglob  # a pattern that matches nothing is an error, not a word
source_dir=$(realpath "$1")

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tools" "$work/bin" "$work/build-test-plain" "$work/build-test-sanitize"
cp "$source_dir/tools/test-all" "$work/tools/"
# Each stand-in notes that it ran; the one named by FAIL_AT ends with status 3, and tools/soak
# takes a second, which its line shows.
for tool in install-deps soak valgrind-check test-package test-vm check-folders \
            static-analysis fuzz-check test-windows; do
  cat >"$work/tools/$tool" <<STUB
#!/usr/bin/env bash
echo "tools/$tool" >>"$work/ran"
[ "$tool" != soak ] || sleep 1
[ "\${FAIL_AT:-}" != "tools/$tool" ] || exit 3
STUB
done
for program in cmake ctest; do printf '#!/bin/sh\nexit 0\n' >"$work/bin/$program"; done
chmod +x "$work"/tools/* "$work"/bin/*

steps=(tools/install-deps "plain build and tests" "sanitizer build and tests" tools/soak
       tools/valgrind-check tools/test-package tools/test-vm tools/check-folders
       tools/static-analysis tools/fuzz-check tools/test-windows)

# ends_with OUTPUT LINE...: the output's last lines match the LINEs (extended regular
# expressions) one by one; says the first that does not.
ends_with() {
  local out=$1 got i
  shift
  local expected=("$@")
  mapfile -t got < <(tail -n "${#expected[@]}" "$out")
  for ((i = 0; i < ${#expected[@]}; i++)); do
    if ! [[ "${got[i]:-}" =~ ^${expected[i]}$ ]]; then
      echo "'${got[i]:-}' where '${expected[i]}' was expected"
      return 1
    fi
  done
}
passed() { local step; for step in "$@"; do echo "test-all: $step: passed, [0-9]+ s"; done; }

status=0
PATH=$work/bin:$PATH bash "$work/tools/test-all" >"$work/out" 2>&1 || status=$?
mapfile -t lines < <(passed "${steps[@]}")
if [ "$status" -eq 0 ] &&
   why=$(ends_with "$work/out" "" "${lines[@]}" "test-all: every step passed in [0-9]+ s") &&
   grep -qx "test-all: tools/soak: passed, [1-9][0-9]* s" "$work/out"; then
  pass "every step passed: a line a step with its time, and the total"
else
  fail "every step passed: status $status, ${why:-}; $(tail -14 "$work/out")"
fi

status=0
rm -f "$work/ran"
FAIL_AT=tools/test-vm PATH=$work/bin:$PATH bash "$work/tools/test-all" >"$work/out" 2>&1 ||
  status=$?
mapfile -t lines < <(passed "${steps[@]:0:6}")
if [ "$status" -eq 3 ] &&
   why=$(ends_with "$work/out" "" "${lines[@]}" "test-all: tools/test-vm: failed \(status 3\), [0-9]+ s" \
           "test-all: failed at tools/test-vm after [1-9][0-9]* s") &&
   [ "$(tail -1 "$work/ran")" = tools/test-vm ]; then
  pass "a failing step: the lines up to it, and where the run failed after how long"
else
  fail "a failing step: status $status, ${why:-}; $(tail -10 "$work/out")"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "all passed"
