#!/usr/bin/env bash
# tools/check-folders passes on the tree as it is and fails on each include planted against
# the layer list in a copy of src/, naming the edge; and the list it checks is the one
# CMakeLists.txt links the folders' libraries by: a layer taken out of a copy of it fails.
# Usage: planted-includes.sh REPO
set -euo pipefail
shopt -s failglob  # a pattern that matches nothing is an error, not a word
repo=$1
check=$repo/tools/check-folders
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$check" "$repo/src" >/dev/null || { echo "FAIL: the tree itself breaks the layer list"; exit 1; }

status=0
# FILE (below src/) and the folder whose header it is made to include.
while read -r file target; do
  rm -rf "$work/src"
  cp -r "$repo/src" "$work/src"
  echo "#include \"$target/planted.h\"" >>"$work/src/$file"
  from=${file%%/*}
  if out=$("$check" "$work/src" 2>&1); then
    echo "FAIL: $from -> $target planted in $file passed"
    status=1
  elif ! grep -q "^FAIL: $from includes $target;" <<<"$out"; then
    echo "FAIL: $from -> $target planted in $file failed without naming the edge:"
    sed 's/^/  /' <<<"$out"
    status=1
  else
    echo "ok: $from -> $target rejected"
  fi
done <<'CASES'
replay/recorded.cpp clocks
state/cpu_state.cpp hw
hw/machine.cpp state
ring0/ring0.cpp clocks
topology/cores.cpp ident
namedb/lookup.cpp ring0
clocks/power.cpp record
record/record.cpp driver
record/record.cpp replay
CASES

# The process's machine, planted where only the access object may reach the hardware: in a
# decoder's file of each section, in the ring-0 binding and in the replay.
while read -r file; do
  rm -rf "$work/src"
  cp -r "$repo/src" "$work/src"
  echo '#include "hw/process_machine.h"' >>"$work/src/$file"
  from=${file%%/*}
  if out=$("$check" "$work/src" 2>&1); then
    echo "FAIL: hw/process_machine.h planted in $file passed"
    status=1
  elif ! grep -q "^FAIL: $from includes hw/process_machine.h;" <<<"$out"; then
    echo "FAIL: hw/process_machine.h planted in $file failed without naming it:"
    sed 's/^/  /' <<<"$out"
    status=1
  else
    echo "ok: $from -> hw/process_machine.h rejected"
  fi
done <<'CASES'
ident/identity.cpp
topology/caches.h
clocks/core_ratio.cpp
namedb/print_name.cpp
ring0/ring0.cpp
replay/recorded.cpp
state/cpu_state.h
CASES

# A folder the list does not know.
rm -rf "$work/src"
cp -r "$repo/src" "$work/src"
mkdir "$work/src/extra"
echo '#include "state/cpu_state.h"' >"$work/src/extra/extra.cpp"
if "$check" "$work/src" >/dev/null 2>&1; then
  echo "FAIL: a folder outside the layer list passed"
  status=1
else
  echo "ok: a folder outside the layer list rejected"
fi

# The list read from CMakeLists.txt: the check and CMakeLists.txt copied, one line of the copy
# changed (a sed expression), and the tree as it is checked against it; WORK in the expected
# line stands for the copy's directory.
while IFS='|' read -r change expected; do
  expected=${expected//WORK/$work}
  rm -rf "$work/repo"
  mkdir -p "$work/repo/tools"
  cp "$check" "$work/repo/tools/"
  sed -E "$change" "$repo/CMakeLists.txt" >"$work/repo/CMakeLists.txt"
  if cmp -s "$repo/CMakeLists.txt" "$work/repo/CMakeLists.txt"; then
    echo "FAIL: '$change' changes nothing in CMakeLists.txt"
    status=1
  elif out=$("$work/repo/tools/check-folders" "$repo/src" 2>&1); then
    echo "FAIL: with '$change' in CMakeLists.txt the tree passed"
    status=1
  elif ! grep -qxF "$expected" <<<"$out"; then
    echo "FAIL: with '$change' in CMakeLists.txt, not '$expected':"
    sed 's/^/  /' <<<"$out"
    status=1
  else
    echo "ok: '$change' in CMakeLists.txt: $expected"
  fi
done <<'CASES'
s/^(set\(PYXITE_IDENT_USES) topology /\1 /|FAIL: ident includes topology; ident may include only: hw state
s/^(set\(PYXITE_CLOCKS_USES) ring0 /\1 /|FAIL: clocks includes ring0; clocks may include only: hw state
/^set\(PYXITE_NAMEDB_USES /d|FAIL: src/namedb is not in the layer list
/^set\(PYXITE_[A-Z0-9]+_USES /d|FAIL: no set(PYXITE_<FOLDER>_USES ...) line in WORK/repo/CMakeLists.txt
CASES
exit "$status"
