#!/usr/bin/env bash
# The file pyxite-replay --record FILE writes: the one named, as it was. After each case the
# status, the file's content, mode, owner and type, and that no temporary file is left. Cases
# that need root (another owner, another user's symlink) are skipped without it; the read-only
# directory runs the recorder as nobody. A preloaded stand-in (record_shim.cpp) plays a
# scheduler of 1100 CPUs, fixes the first temporary names, and raises signals mid-write.
#
# Usage: record-files.sh BUILD_DIR SHIM_LIBRARY
set -uo pipefail
shopt -s failglob  # a pattern that matches nothing is an error, not a word
build=$(realpath "$1")
shim=$(realpath "$2")
replay=$build/pyxite-replay
# A sanitizer runtime wants to come first; the stand-in comes before it here.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0

. "$(dirname "$0")/checks.sh"

work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
root=0
[ "$(id -u)" -eq 0 ] && root=1
# The stand-in reaches only a program that the dynamic loader links: where pyxite-replay is
# static, the test build has the same program linked dynamically in dynamic/ for those cases.
preload_replay=$replay
[ -x "$build/dynamic/pyxite-replay" ] && preload_replay=$build/dynamic/pyxite-replay
dynamic=1
ldd "$preload_replay" >/dev/null 2>&1 || dynamic=0
ldd "$preload_replay" 2>/dev/null | grep -q 'statically linked' && dynamic=0

# What a check looks at: a recording, its mode, owner and type.
recorded() { head -1 "$1" 2>/dev/null | grep -q '^# recorded by pyxite-replay --record'; }
mode_owner_type() { stat -c '%a %U %F' "$1"; }
temporaries() { find "$1" -name '*.new-*' | wc -l; }
long_name=$(printf 'n%.0s' {1..250}).txt  # 254 bytes: no room for a temporary suffix

# Each case: name | needs (root, unsanitized, preload, any) | setup | command | status | stderr | check.
# All run in their own directory $d; stderr without the library's hints (and, not being a
# terminal, without the line that says what was recorded).
cases=(
  "a new file|any||\$replay --record \$d/new.txt|0||recorded \$d/new.txt && [ \"\$(mode_owner_type \$d/new.txt)\" = '644 root regular file' -o \$root = 0 ]"
  "a 0600 file of another owner keeps mode and owner|root|echo old >\$d/f && chmod 600 \$d/f && chown nobody:nogroup \$d/f|\$replay --record \$d/f|0||recorded \$d/f && [ \"\$(mode_owner_type \$d/f)\" = '600 nobody regular file' ] && [ \"\$(stat -c %G \$d/f)\" = nogroup ]"
  "a symlink stays one, its target gets the recording|any|echo old >\$d/target && chmod 640 \$d/target && ln -s target \$d/link|\$replay --record \$d/link|0||[ -L \$d/link ] && recorded \$d/target && [ \"\$(stat -c %a \$d/target)\" = 640 ]"
  "another user's symlink in a sticky directory is not followed|root|mkdir -m 1777 \$d/tmp && echo secret >\$d/victim && ln -s ../victim \$d/tmp/x && chown -h nobody \$d/tmp/x|\$replay --record \$d/tmp/x|2|pyxite-replay: \$d/tmp/x: a symlink owned by another user in a sticky directory|[ -L \$d/tmp/x ] && [ \"\$(cat \$d/victim)\" = secret ]"
  "one's own symlink in a sticky directory is followed|any|mkdir -m 1777 \$d/tmp && echo old >\$d/mine && ln -s ../mine \$d/tmp/x|\$replay --record \$d/tmp/x|0||[ -L \$d/tmp/x ] && recorded \$d/mine"
  "/proc/self/fd/1 is the file stdout writes|any||\$replay --record /proc/self/fd/1 >\$d/out.txt|0||recorded \$d/out.txt && [ -f \$d/out.txt ]"
  "/dev/stdout is the file stdout writes, and stays a symlink|any||\$replay --record /dev/stdout >\$d/out.txt|0||recorded \$d/out.txt && [ -L /dev/stdout ]"
  "/dev/stdout on a pipe is written in place|any||through_pipe \$d/piped.txt \$replay --record /dev/stdout|0||recorded \$d/piped.txt && [ -L /dev/stdout ]"
  "hard links keep sharing the content|any|echo old >\$d/a && ln \$d/a \$d/b|\$replay --record \$d/a|0||recorded \$d/b && [ \"\$(stat -c %h:%i \$d/a)\" = \"\$(stat -c %h:%i \$d/b)\" ] && [ \"\$(stat -c %h \$d/a)\" = 2 ]"
  "a FIFO is written in place|any|mkfifo \$d/fifo && (cat \$d/fifo >\$d/got &)|\$replay --record \$d/fifo; sleep 0.2|0||[ -p \$d/fifo ] && recorded \$d/got"
  "a file in a read-only directory is written in place|any|mkdir \$d/ro && echo old >\$d/ro/f && chown -R nobody \$d/ro 2>/dev/null; chmod 555 \$d/ro; ls -i \$d/ro/f >\$d/inode|as_nobody \$replay --record \$d/ro/f|0||recorded \$d/ro/f && [ \"\$(ls -i \$d/ro/f)\" = \"\$(cat \$d/inode)\" ]"
  "a new file in a read-only directory is refused at once|any|mkdir \$d/ro && chown nobody \$d/ro 2>/dev/null; chmod 555 \$d/ro|as_nobody \$replay --record \$d/ro/new|2|pyxite-replay: \$d/ro/new: Permission denied|[ ! -e \$d/ro/new ]"
  "a 254-byte name is written in place|any|echo old >\$d/\$long_name|\$replay --record \$d/\$long_name|0||recorded \$d/\$long_name"
  "a new 254-byte name is created|any||\$replay --record \$d/\$long_name|0||recorded \$d/\$long_name"
  "squatted temporary names are passed over|preload|echo squatter >\$d/f.new-000000|PYXITE_SHIM_FIXED_NAMES=3 LD_PRELOAD=\$shim \$replay --record \$d/f|0||recorded \$d/f && [ \"\$(cat \$d/f.new-000000)\" = squatter ] && rm \$d/f.new-000000"
  "a read-only file of one's own is replaced, still read-only|any|mkdir \$d/w && echo old >\$d/w/f && chmod 444 \$d/w/f && chown -R nobody:nogroup \$d/w 2>/dev/null; true|as_nobody \$replay --record \$d/w/f|0||recorded \$d/w/f && [ \"\$(stat -c %a \$d/w/f)\" = 444 ]"
  "a file whose group a new file could not get is written in place|root|mkdir \$d/w && echo old >\$d/w/f && chmod 664 \$d/w/f && chown nobody:root \$d/w/f && chown nobody \$d/w && ls -i \$d/w/f >\$d/inode|as_nobody \$replay --record \$d/w/f|0||recorded \$d/w/f && [ \"\$(ls -i \$d/w/f)\" = \"\$(cat \$d/inode)\" ] && [ \"\$(stat -c '%a %U %G' \$d/w/f)\" = '664 nobody root' ]"
  "a directory is refused at once|any|mkdir \$d/dir|\$replay --record \$d/dir|2|pyxite-replay: \$d/dir: Is a directory|[ -d \$d/dir ]"
  "an empty name is refused|any||\$replay --record ''|2|pyxite-replay: --record: empty file name|[ -z \"\$(ls -A \$d)\" ]"
  "a missing directory is told before recording|any||\$replay --record \$d/no/f|2|pyxite-replay: \$d/no/f: No such file or directory|true"
  "on a terminal one line says what was recorded|any||script -qec \"\$replay --record \$d/t.txt\" /dev/null >\$d/tty.log|0||recorded \$d/t.txt && grep -q \"^recorded [0-9]* CPUs and [0-9]* MSR values to \$d/t.txt\" \$d/tty.log && rm \$d/tty.log"
  "1100 CPUs, each recorded|preload||PYXITE_SHIM_CPUS=1100 LD_PRELOAD=\$shim \$replay --record \$d/many.txt|0||[ \"\$(grep -c '^CPU [0-9]*:\$' \$d/many.txt)\" = 1100 ] && grep -q '^CPU 1099:\$' \$d/many.txt"
)
# Under a memory limit, which a sanitizer's runtime does not start under.
cases+=("out of memory while recording keeps the old file|unsanitized preload|echo old >\$d/f|ulimit -v 20000; PYXITE_SHIM_CPUS=8192 LD_PRELOAD=\$shim \$replay --record \$d/f|2|pyxite-replay: out of memory while recording|[ \"\$(cat \$d/f)\" = old ]")
for sig in INT TERM HUP QUIT; do
  n=$(kill -l "$sig")
  cases+=("SIG$sig while writing removes the temporary file|preload|echo old >\$d/f|exec env PYXITE_SHIM_SIGNAL=$n LD_PRELOAD=\$shim \$replay --record \$d/f|$((128 + n))||[ \"\$(cat \$d/f)\" = old ]")
done

# The command's standard output through a pipe into FILE.
through_pipe() {
  local file=$1
  shift
  "$@" | cat >"$file"
}

# The recorder as user nobody (the read-only directory; root writes anywhere).
as_nobody() {
  if [ "$root" -eq 1 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
  else
    "$@"
  fi
}

n=0
for c in "${cases[@]}"; do
  IFS='|' read -r name needs setup command expected_status expected_err check <<<"$c"
  if [[ " $needs " == *" root "* ]] && [ "$root" -eq 0 ]; then
    echo "skipped (needs root): $name"
    continue
  fi
  run=$replay
  [[ " $needs " == *" preload "* ]] && run=$preload_replay
  if [[ " $needs " == *" unsanitized "* ]] && ldd "$run" 2>/dev/null | grep -q libasan; then
    echo "skipped (sanitizer build): $name"
    continue
  fi
  if [[ " $needs " == *" preload "* ]] && [ "$dynamic" -eq 0 ]; then
    echo "SKIPPED (a static program: the stand-in cannot be preloaded): $name"
    continue
  fi
  n=$((n + 1))
  d=$work/$n
  mkdir "$d" && chmod 755 "$d"
  (cd "$d" && eval "$setup") || { fail "$name: setup failed"; continue; }
  status=0
  (cd "$d" && ulimit -c 0 && replay=$run && eval "$command") 2>"$work/err" || status=$?
  err=$(grep -v -e '^pyxite-replay: hint: ' "$work/err")
  expected_err=$(eval "echo \"$expected_err\"")
  if [ "$status" -ne "$expected_status" ] || [ "$err" != "$expected_err" ]; then
    fail "$name: status $status (expected $expected_status), stderr '$err'"
  elif ! (cd "$d" && eval "$check"); then
    fail "$name: the file is not as it should be: $(ls -la "$d" | head -8)"
  elif [ "$(temporaries "$d")" -ne 0 ]; then
    fail "$name: a temporary file is left: $(find "$d" -name '*.new-*')"
  else
    pass "$name"
  fi
done

finish
