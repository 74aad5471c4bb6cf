#!/usr/bin/env bash
# The file pyxite-replay --record FILE writes: the one named, as it was. After each case the
# status, the file's content, mode, owner and type, and that no temporary file is left. Cases
# that need root (another owner, another user's symlink, a mount, an append-only directory)
# are skipped without it; the read-only directory runs the recorder as nobody. A preloaded
# stand-in (record_shim.cpp) plays a scheduler of 1100 CPUs, fixes the first temporary names,
# raises signals mid-write, swaps FILE for a symlink as it is opened, fails renames and
# removals, and logs the modes files are created with, their fsyncs and renames.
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
# An append-only directory a failed case left cannot be removed as it is.
trap 'find "$work" -name append-only -type d -exec chattr -a {} + 2>/dev/null; rm -rf "$work"' EXIT
root=0
[ "$(id -u)" -eq 0 ] && root=1
# Root may still lack a mount namespace of its own (a container), or a file system that
# takes the append-only attribute.
mounts=0
[ "$root" -eq 1 ] && unshare -m true 2>/dev/null && mounts=1
attrs=0
mkdir "$work/probe" && chattr +a "$work/probe" 2>/dev/null && chattr -a "$work/probe" && attrs=1
rmdir "$work/probe"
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
# Names that would drive a terminal or break a line, and how every message shows them.
esc_name=$'e\e[2J\nx'
esc_shown='e\x1B[2J\x0Ax'
title_name=$'t\e]0;owned\a.txt'
title_shown='t\x1B]0;owned\x07.txt'
dots=$(printf './/%.0s' {1..60})  # 180 bytes of a symlink's text that lead nowhere else

# Each case: name | needs (root, unsanitized, preload, mounts, attrs, any) | setup | command | status | stderr | check.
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
  "a name with control bytes is escaped when refused|any||\$replay --record \"\$d/\$esc_name/f\"|2|pyxite-replay: \$d/\$esc_shown/f: No such file or directory|true"
  "a name with control bytes is escaped in a write error|any|ln -s /dev/full \"\$d/\$esc_name\"|\$replay --record \"\$d/\$esc_name\"|74|pyxite-replay: write error: \$d/\$esc_shown: No space left on device|true"
  "on a terminal the name recorded to is escaped|any||script -qec \"\$replay --record '\$d/\$title_name'\" /dev/null >\$d/tty.log|0||recorded \"\$d/\$title_name\" && grep -qF \"MSR values to \$d/\$title_shown\" \$d/tty.log && ! grep -q \$'\\e]' \$d/tty.log && rm \$d/tty.log"
  "1100 CPUs, each recorded|preload||PYXITE_SHIM_CPUS=1100 LD_PRELOAD=\$shim \$replay --record \$d/many.txt|0||[ \"\$(grep -c '^CPU [0-9]*:\$' \$d/many.txt)\" = 1100 ] && grep -q '^CPU 1099:\$' \$d/many.txt"
  # Another user swaps FILE for a symlink between the checks and the opening: what FILE was
  # is written, or nothing.
  "a hard-linked FILE swapped for a symlink as it is opened is refused|preload|mkdir -m 1777 \$d/tmp && echo secret >\$d/victim && echo old >\$d/tmp/rec.txt && ln \$d/tmp/rec.txt \$d/tmp/other|PYXITE_SHIM_SWAP=\$d/tmp/rec.txt:../victim LD_PRELOAD=\$shim \$replay --record \$d/tmp/rec.txt|2|pyxite-replay: \$d/tmp/rec.txt: another file took its place while it was being opened|[ \"\$(cat \$d/victim)\" = secret ] && [ \"\$(cat \$d/tmp/other)\" = old ]"
  "a hard-linked FILE swapped for another file's hard link as it is opened is refused|preload|mkdir -m 1777 \$d/tmp && echo secret >\$d/victim && echo old >\$d/tmp/rec.txt && ln \$d/tmp/rec.txt \$d/tmp/other|PYXITE_SHIM_SWAP=\$d/tmp/rec.txt:=\$d/victim LD_PRELOAD=\$shim \$replay --record \$d/tmp/rec.txt|2|pyxite-replay: \$d/tmp/rec.txt: another file took its place while it was being opened|[ \"\$(cat \$d/victim)\" = secret ] && [ \"\$(cat \$d/tmp/other)\" = old ]"
  "a new 254-byte FILE planted as a symlink as it is created is refused|preload|echo secret >\$d/victim|PYXITE_SHIM_SWAP=\$d/\$long_name:victim LD_PRELOAD=\$shim \$replay --record \$d/\$long_name|2|pyxite-replay: \$d/\$long_name: another file took its place while it was being opened|[ \"\$(cat \$d/victim)\" = secret ]"
  "a FIFO swapped for a symlink to a file as it is opened is refused|preload|mkfifo \$d/fifo && echo secret >\$d/victim|timeout 60 env PYXITE_SHIM_SWAP=\$d/fifo:victim LD_PRELOAD=\$shim \$replay --record \$d/fifo|2|pyxite-replay: \$d/fifo: another file took its place while it was being opened|[ \"\$(cat \$d/victim)\" = secret ]"
  "a long file written in place loses its old end|any|printf 'x%.0s' {1..100000} >\$d/a && ln \$d/a \$d/b|\$replay --record \$d/a|0||recorded \$d/b && ! grep -q xxxxx \$d/b"
  # The kernel's protected_regular rule, by hand: root too leaves another user's file in /tmp.
  "another user's file in a sticky directory is refused|root|mkdir -m 1777 \$d/tmp && echo secret >\$d/tmp/f && chown nobody \$d/tmp/f|\$replay --record \$d/tmp/f|2|pyxite-replay: \$d/tmp/f: a file owned by another user in a sticky directory|[ \"\$(cat \$d/tmp/f)\" = secret ]"
  "another user's file in a sticky directory is refused through one's own symlink|root|mkdir -m 1777 \$d/tmp && echo secret >\$d/tmp/f && chown nobody \$d/tmp/f && ln -s tmp/f \$d/link|\$replay --record \$d/link|2|pyxite-replay: \$d/link: a file owned by another user in a sticky directory|[ \"\$(cat \$d/tmp/f)\" = secret ]"
  "the sticky directory's owner's file is written|root|mkdir -m 1777 \$d/tmp && chown nobody \$d/tmp && echo old >\$d/tmp/f && chown nobody \$d/tmp/f|\$replay --record \$d/tmp/f|0||recorded \$d/tmp/f && [ \"\$(stat -c %U \$d/tmp/f)\" = nobody ]"
  # The temporary file: private from its creation, on the disk before its rename.
  "the temporary file is born 0600, then takes the old file's mode|preload|echo old >\$d/f && chmod 644 \$d/f|umask 022; PYXITE_SHIM_FIXED_NAMES=1 PYXITE_SHIM_LOG=\$d/log LD_PRELOAD=\$shim \$replay --record \$d/f|0||recorded \$d/f && [ \"\$(stat -c %a \$d/f)\" = 644 ] && grep -qx \"created 600 \$d/f.new-000000\" \$d/log && rm \$d/log"
  "a new FILE is born 0600 and ends 0666 less the umask|preload||umask 002; PYXITE_SHIM_LOG=\$d/log LD_PRELOAD=\$shim \$replay --record \$d/new.txt|0||recorded \$d/new.txt && [ \"\$(stat -c %a \$d/new.txt)\" = 664 ] && grep -q '^created 600 ' \$d/log && rm \$d/log"
  "the temporary file is on the disk before it takes FILE's name|preload|echo old >\$d/f|PYXITE_SHIM_FIXED_NAMES=1 PYXITE_SHIM_LOG=\$d/log LD_PRELOAD=\$shim \$replay --record \$d/f|0||recorded \$d/f && [ \"\$(grep -v '^created' \$d/log | tr '\\n' ' ')\" = \"fsync \$d/f.new-000000 rename \$d/f.new-000000 \$d/f \" ] && rm \$d/log"
  # A FILE that no rename can replace is written in place, and no temporary file stays.
  "a file bound over FILE from another file system is written in place, no temporary file made|root mounts preload|echo old >\$d/f && mkdir \$d/m|unshare -m --propagation private sh -c \"mount -t tmpfs none \$d/m && echo bound >\$d/m/src && mount --bind \$d/m/src \$d/f && PYXITE_SHIM_LOG=\$d/log LD_PRELOAD=\$shim \$replay --record \$d/f && cp \$d/m/src \$d/got\"|0||recorded \$d/got && [ \"\$(cat \$d/f)\" = old ] && [ ! -e \$d/log ]"
  "a file bound over FILE from the same file system is written in place|root mounts|echo old >\$d/f && echo bound >\$d/src|unshare -m --propagation private sh -c \"mount --bind \$d/src \$d/f && \$replay --record \$d/f\"|0||recorded \$d/src && [ \"\$(cat \$d/f)\" = old ]"
  "in an append-only directory FILE is written in place and the temporary file named|root preload attrs|mkdir \$d/append-only && echo old >\$d/append-only/f && chattr +a \$d/append-only|PYXITE_SHIM_FIXED_NAMES=1 LD_PRELOAD=\$shim \$replay --record \$d/append-only/f|0|pyxite-replay: cannot remove the temporary file \$d/append-only/f.new-000000: Operation not permitted|chattr -a \$d/append-only && rm \$d/append-only/f.new-000000 && recorded \$d/append-only/f"
  "a temporary file that cannot be removed is named|preload|echo old >\$d/f|PYXITE_SHIM_RENAME_ERROR=1 PYXITE_SHIM_UNLINK_ERROR=1 PYXITE_SHIM_FIXED_NAMES=1 LD_PRELOAD=\$shim \$replay --record \$d/f|0|pyxite-replay: cannot remove the temporary file \$d/f.new-000000: Operation not permitted|rm \$d/f.new-000000 && recorded \$d/f"
  # Symlink chains as long as the kernel follows, no longer.
  "a chain of 40 symlinks is followed, as the kernel does|any|link_chain 40 '' && echo old >l40|\$replay --record \$d/l0|0||recorded \$d/l40 && [ -L \$d/l39 ]"
  "a chain of 41 symlinks is refused, as the kernel does|any|link_chain 41 '' && echo old >l41|\$replay --record \$d/l0|2|pyxite-replay: \$d/l0: Too many levels of symbolic links|[ \"\$(cat l41)\" = old ] && ! cat l0 2>/dev/null"
  "a chain of targets long with ./ and // is followed|any|link_chain 30 \"\$dots\" && echo old >l30|\$replay --record \$d/l0|0||recorded \$d/l30 && recorded \$d/l0"
)
for rename_error in EBUSY:16 EXDEV:18 EPERM:1; do
  cases+=("a rename failing with ${rename_error%:*} writes FILE in place|preload|echo old >\$d/f && ls -i \$d/f >\$d/inode|PYXITE_SHIM_RENAME_ERROR=${rename_error#*:} LD_PRELOAD=\$shim \$replay --record \$d/f|0||recorded \$d/f && [ \"\$(ls -i \$d/f)\" = \"\$(cat \$d/inode)\" ]")
done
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

# In the current directory, COUNT symlinks l0 -> l1 -> ... -> lCOUNT, each target's text
# PREFIX and the next name.
link_chain() {
  local i
  for ((i = 0; i < $1; i++)); do ln -s "$2l$((i + 1))" "l$i" || return 1; done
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
  if [[ " $needs " == *" mounts "* ]] && [ "$mounts" -eq 0 ]; then
    echo "skipped (no mount namespace of its own): $name"
    continue
  fi
  if [[ " $needs " == *" attrs "* ]] && [ "$attrs" -eq 0 ]; then
    echo "skipped (no append-only attribute here): $name"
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
