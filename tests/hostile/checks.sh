# The checks' lines of the hostile scripts, sourced by each (never run on its own):
#   pass TEXT...  prints "ok: TEXT"
#   fail TEXT...  prints "FAIL: TEXT" and counts it
#   finish        ends the script: "N failed" and status 1 when any check failed, else
#                 "all passed" and status 0
# shellcheck shell=bash
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures failed"
    exit 1
  fi
  echo "all passed"
  exit 0
}
