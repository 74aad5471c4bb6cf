#!/usr/bin/env bash
# The hardening the build gives the Linux programs and the ring-0 library. A program or shared
# library: bound at once (BIND_NOW) with read-only relocations (GNU_RELRO), and where it links
# the C library dynamically, its stack protector and checked functions among its imports. A
# static archive of the program's code: its objects call the stack protector and the checked
# functions (a static program holds the C library's own, whatever its objects were built with).
#
# Usage: hardening.sh FORTIFIED(yes|no) FILE...
set -uo pipefail
shopt -s failglob  # a pattern that matches nothing is an error, not a word
fortified=$1
shift

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# protected NAME SYMBOLS: the stack protector, and the checked functions where asked for, among
# the undefined symbols listed.
protected() {
  local name=$1 symbols=$2
  grep -qE '^ *U __stack_chk_fail(@|$)' <<<"$symbols" || { fail "$name: no stack protector"; return; }
  if [ "$fortified" = yes ] && ! grep -qE '^ *U __[a-z0-9_]+_chk(@|$)' <<<"$symbols"; then
    fail "$name: no checked function (_FORTIFY_SOURCE)"
    return
  fi
  local what="stack protector"
  [ "$fortified" = no ] || what+=" and checked functions"
  pass "$name: $what"
}

for file in "$@"; do
  name=$(basename "$file")
  case $file in
    *.a)
      protected "$name" "$(nm "$file" 2>/dev/null)"
      ;;
    *)
      dynamic=$(readelf -dW "$file")
      if grep -qE '\(FLAGS\) +.*BIND_NOW' <<<"$dynamic" && readelf -lW "$file" | grep -q GNU_RELRO; then
        pass "$name: immediate binding, read-only relocations"
      else
        fail "$name: not bound at once with read-only relocations: $(grep -E 'FLAGS' <<<"$dynamic")"
      fi
      if grep -q '(NEEDED)' <<<"$dynamic"; then protected "$name" "$(nm -D "$file")"; fi
      ;;
  esac
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "all passed"
