#!/usr/bin/env bash
# Write errors of pyxite-replay, which need no privilege: a full disk, a closed standard
# descriptor, a pipe without reader, the trace on standard error; and the recording file,
# which is replaced only by a complete recording.
#
# Usage: write-errors.sh BUILD_DIR MACHINE_FILE
set -uo pipefail
shopt -s failglob  # a pattern that matches nothing is an error, not a word
build=$(realpath "$1")
machine=$2
replay=$build/pyxite-replay

. "$(dirname "$0")/checks.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each case: name | command | expected status | expected standard error ("" for none), its
# hints aside.
cases=(
  "report to a full disk|$replay $machine /s >/dev/full|74|pyxite-replay: write error: No space left on device"
  "report to a closed stdout|$replay $machine /s >&-|74|pyxite-replay: write error: Bad file descriptor"
  "usage text to a full disk|$replay $machine '/?' >/dev/full|74|pyxite-replay: write error: No space left on device"
  "report to stdout opened read-only|$replay $machine /s 1</dev/null|74|pyxite-replay: write error: Bad file descriptor"
  "trace to a full disk|(echo trace; cat $machine) >$work/traced.txt; $replay $work/traced.txt /s 2>/dev/full >/dev/null|74|"
  "recording to a full disk|$replay --record >/dev/full|74|pyxite-replay: write error: No space left on device"
  "recording to stdout beyond the file size limit|ulimit -f 1 && $replay --record >$work/limited.txt|74|pyxite-replay: write error: File too large"
  "recording to a device is written in place|$replay --record /dev/null && test -c /dev/null|0|"
  "a machine on a closed standard input|$replay - /s <&-|2|pyxite-replay: -: standard input is closed"
  "a report that reaches its reader|$replay $machine /s >/dev/null|0|"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name command expected_status expected_err <<<"$c"
  status=0
  bash -O failglob -c "$command" 2>"$work/err" || status=$?
  # Without the msr driver the recorder's library says so; that line is not looked at here.
  err=$(grep -v '^pyxite-replay: hint: ' "$work/err")
  if [ "$status" -eq "$expected_status" ] && [ "$err" = "$expected_err" ]; then
    pass "$name"
  else
    fail "$name: status $status (expected $expected_status), stderr '$err'"
  fi
done

# A pipe whose reader has gone: status 74 without a message.
mkfifo "$work/fifo"
exec 3<>"$work/fifo" 4>"$work/fifo"
exec 3<&-
status=0
"$replay" "$machine" /s >&4 2>"$work/err" || status=$?
exec 4>&-
if [ "$status" -eq 74 ] && [ ! -s "$work/err" ]; then
  pass "report into a pipe without reader"
else
  fail "report into a pipe without reader: status $status, stderr: $(cat "$work/err")"
fi

# A recording that cannot be written whole leaves the old file as it was, and no new file
# beside it. The file size limit makes the write fail: the recorder ignores its signal
# (SIGXFSZ) and is told EFBIG.
echo "old recording" >"$work/old.txt"
status=0
(ulimit -f 1 && "$replay" --record "$work/old.txt") 2>"$work/err" || status=$?
if [ "$status" -eq 74 ] && [ "$(cat "$work/old.txt")" = "old recording" ] &&
   [ "$(ls "$work" | grep -c '^old\.txt')" -eq 1 ] &&
   grep -q "^pyxite-replay: write error: $work/old.txt: File too large$" "$work/err"; then
  pass "a failed recording keeps the old file"
else
  fail "a failed recording: status $status, old.txt '$(cat "$work/old.txt" | head -c 60)', files: $(ls "$work"); $(cat "$work/err")"
fi
# A complete one replaces it, keeping its permissions.
chmod 604 "$work/old.txt"
status=0
(umask 022 && "$replay" --record "$work/old.txt") 2>"$work/err" || status=$?
if [ "$status" -eq 0 ] && head -1 "$work/old.txt" | grep -q '^# recorded by pyxite-replay' &&
   [ "$(stat -c %a "$work/old.txt")" = 604 ] && [ "$(ls "$work" | grep -c '^old\.txt')" -eq 1 ]; then
  pass "a complete recording replaces the old file"
else
  fail "a complete recording: status $status, mode $(stat -c %a "$work/old.txt"), files: $(ls "$work"); $(cat "$work/err")"
fi

finish
