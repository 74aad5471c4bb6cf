#!/usr/bin/env bash
# The live programs in a hostile environment, against a fake device tree: in a private mount
# namespace, /dev is a tmpfs whose cpu/N/msr and port are sparse regular files (reads give
# zeros, and any byte written to them shows as an allocated block). Nothing reaches the real
# msr driver or the real I/O ports.
#
# Checked: closed standard descriptors never turn a device into standard output; write errors
# end with status 74; the MSR commands refuse an argument that does not parse whole, never
# write after a failed read, end a failed access with status 4 and wait for another run's
# lock; the ring-0 library is never taken from LD_LIBRARY_PATH or the current directory, and
# the recorder needs none beside it; a signal restores the terminal's title; the recorder
# under descriptor pressure, with unreadable and absent registers, and in a cpuset without
# CPU 0; pyxite-replay --rdmsr on every CPU (agreeing, differing, a device that fails, another
# run's lock, no driver, a cpuset) and --msr with the recorder.
#
# Usage: fake-devices.sh BUILD_DIR     (pyxite, pyxite-replay and libioperm.so side by side)
#        fake-devices.sh BUILD_DIR --msr-cpuset
#                                      only the MSR commands in a cpuset without CPU 0
# Needs root and unshare; exits 77 (skipped) without them, and with --msr-cpuset also where
# the cgroup cpuset controller is not writable or there is only one CPU.
set -uo pipefail
shopt -s failglob  # a pattern that matches nothing is an error, not a word
. "$(dirname "$0")/checks.sh"

case "${1:-}" in
  --inside | --title | --inside-cpuset) mode=$1 build=$2 ;;
  *)
    build=$(realpath "$1")
    if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null ||
       ! unshare -m true 2>/dev/null; then
      echo "skipped: needs root and unshare -m"
      exit 77
    fi
    if [ "${2:-}" = --msr-cpuset ]; then
      exec unshare -m --propagation private bash "$0" --inside-cpuset "$build"
    fi
    inside=0
    unshare -m --propagation private bash "$0" --inside "$build" || inside=$?
    [ "$inside" -eq 0 ] || fail "the checks in the private mount namespace above: status $inside"
    # The terminal's title after a signal: a pseudo-terminal made before the namespace, since
    # the fake /dev has none of its own. A dumb terminal, or one without TERM, gets no title.
    title_cases=("TERM xterm 1" "HUP xterm 1" "QUIT xterm 1" "INT xterm 1" "TERM dumb 0"
                 "TERM - 0")
    for c in "${title_cases[@]}"; do
      read -r signal term titles <<<"$c"
      log=$(mktemp)
      if [ "$term" = - ]; then env_term=(-u TERM); else env_term=("TERM=$term"); fi
      env "${env_term[@]}" script -qec \
        "unshare -m --propagation private bash '$0' --title '$build' $signal" \
        /dev/null >"$log" 2>&1 </dev/null
      expected=$((128 + $(kill -l "$signal")))
      pushed=$(grep -c $'\e\\[22;0t' "$log")
      popped=$(grep -c $'\e\\[23;0t' "$log")
      if [ "$pushed" -eq "$titles" ] && [ "$popped" -eq "$titles" ] &&
         grep -q "status=$expected" "$log"; then
        pass "SIG$signal with TERM $term: $titles title pushed and popped"
      else
        fail "SIG$signal with TERM $term: pushed $pushed, popped $popped; $(tr -d '\e' <"$log" | tail -3)"
      fi
      rm -f "$log"
    done
    finish
    ;;
esac
pyxite=$build/pyxite
replay=$build/pyxite-replay
# stdbuf works by preloading a library, before the sanitizers' runtime in a sanitizer build.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0


cpus=$(nproc --all)
work=$(mktemp -d)
cgroup=/sys/fs/cgroup/cpuset/pyxite-test-$$
trap 'rmdir "$cgroup" 2>/dev/null; umount -R /dev 2>/dev/null; umount -R "$work/dev" 2>/dev/null; rm -rf "$work"' EXIT
dev=$work/dev
mkdir -p "$dev"
mount -t tmpfs -o size=64m tmpfs "$dev" || { echo "cannot mount a tmpfs"; exit 1; }

# One msr device per CPU, long enough for every register the program reads.
msr_span=$((0xC0010050))
new_devices() {
  rm -rf "${dev:?}/cpu" "$dev/port"
  for ((n = 0; n < cpus; n++)); do
    mkdir -p "$dev/cpu/$n"
    truncate -s "$msr_span" "$dev/cpu/$n/msr"
  done
  truncate -s 65536 "$dev/port"
}
# Bytes written to the devices: the allocated blocks of all of them.
written_blocks() {
  local total=0 b
  for f in "$dev"/cpu/*/msr "$dev/port"; do
    [ -f "$f" ] || continue
    b=$(stat -c %b "$f")
    total=$((total + b))
  done
  echo "$total"
}
# put_msr FILE INDEX VALUE: the register's 8 bytes, little-endian, as the msr driver gives them.
put_msr() {
  local hex bytes="" i
  hex=$(printf '%016x' "$3")
  for ((i = 14; i >= 0; i -= 2)); do bytes+="\\x${hex:i:2}"; done
  printf "$bytes" | dd of="$1" bs=1 seek=$(($2)) conv=notrunc status=none
}
# get_msr FILE INDEX: the register as 16 upper-case hexadecimal digits.
get_msr() { od -An -tx8 -j $(($2)) -N 8 "$1" | tr -d ' ' | tr a-f A-F; }
# What a device file holds: its size, its allocated blocks and the register at 0x1A0.
device_state() { echo "$(stat -c '%s %b' "$1") $(get_msr "$1" 0x1A0)"; }
# What a run printed after the banner's four lines.
after_banner() { tail -n +5 "$1"; }
# expect_msr FILE INDEX VALUE [VERIFY]: what rdmsr prints after the banner (VALUE), or wrmsr
# (the VALUE it writes, then the VERIFY it reads back).
expect_msr() {
  {
    printf '\nMSR [%sh] = %sh\n' "$2" "$3"
    [ $# -lt 4 ] || printf 'verify:\nMSR [%sh] = %sh\n' "$2" "$4"
  } >"$1"
}

new_devices
for node in null zero full tty; do
  : > "$dev/$node"
  mount --bind "/dev/$node" "$dev/$node"
done
mount --rbind "$dev" /dev

if [ "$mode" = --title ]; then
  # Standard output is the terminal: the title is pushed, set, and popped by the signal.
  # SIGQUIT dumps core: none is written. Job control on, or the shell would start it with
  # SIGINT and SIGQUIT ignored.
  ulimit -c 0
  set -m
  "$pyxite" & p=$!
  sleep 0.3
  kill "-$3" "$p"
  wait "$p"
  echo "status=$?"
  exit 0
fi

if [ "$mode" = --inside-cpuset ]; then
  # --- The MSR commands where CPU 0 is outside the cpuset ------------------------------
  # They run on the CPU the process is on, pinned there, and say so on stderr.
  if [ "$cpus" -lt 2 ] || ! mkdir "$cgroup" 2>/dev/null; then
    echo "skipped: needs two CPUs and a writable cgroup cpuset controller"
    exit 77
  fi
  last=$((cpus - 1))
  echo "$last" >"$cgroup/cpuset.cpus"
  cat "$(dirname "$cgroup")/cpuset.mems" >"$cgroup/cpuset.mems"
  in_cpuset() { bash -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' "$cgroup" "$@"; }
  put_msr "$dev/cpu/0/msr" 0x1A0 0x840089
  put_msr "$dev/cpu/$last/msr" 0x1A0 0x123456789ABCDEF0
  cpu0_before=$(device_state "$dev/cpu/0/msr")
  # argument|value printed|value read back ("" for rdmsr)|what was done there|CPU's 0x1A0 after
  cpuset_cases=(
    "rdmsr:1A0|123456789ABCDEF0||read|123456789ABCDEF0"
    "wrmsr:1A0:1FF:8:8|123456789ABCFFF0|123456789ABCFFF0|written|123456789ABCFFF0"
  )
  for c in "${cpuset_cases[@]}"; do
    IFS='|' read -r arg shown verify done_there value <<<"$c"
    expect_msr "$work/expected" 000001A0 "$shown" ${verify:+"$verify"}
    status=0
    in_cpuset "$pyxite" "$arg" >"$work/out" 2>"$work/err" || status=$?
    note="pyxite: CPU 0 is outside this process's cpuset; MSR 0x1A0 was $done_there on CPU $last"
    if [ "$status" -eq 0 ] && after_banner "$work/out" | cmp -s - "$work/expected" &&
       [ "$(cat "$work/err")" = "$note" ] &&
       [ "$(get_msr "$dev/cpu/$last/msr" 0x1A0)" = "$value" ] &&
       [ "$(device_state "$dev/cpu/0/msr")" = "$cpu0_before" ]; then
      pass "$arg in a cpuset of CPU $last"
    else
      fail "$arg in a cpuset of CPU $last: status $status, CPU $last holds $(get_msr "$dev/cpu/$last/msr" 0x1A0); $(cat "$work/out" "$work/err")"
    fi
  done
  finish
fi

# --- Closed standard descriptors: status 74, not one byte in a device -------------------
closed_cases=(
  "record to a closed stdout|$replay --record >&-"
  "report to a closed stdout|stdbuf -oL $pyxite >&-"
  "report with stdin and stdout closed|$pyxite <&- >&-"
  "rdmsr with stdin and stdout closed|$pyxite rdmsr:10 <&- >&-"
  "rdmsr with every standard descriptor closed|$pyxite rdmsr:10 <&- >&- 2>&-"
)
for c in "${closed_cases[@]}"; do
  name=${c%%|*}
  new_devices
  status=0
  bash -O failglob -c "${c#*|}" 2>"$work/err" || status=$?
  blocks=$(written_blocks)
  if [ "$status" -eq 74 ] && [ "$blocks" -eq 0 ]; then
    pass "$name"
  else
    fail "$name: status $status, $blocks blocks written to devices; $(cat "$work/err")"
  fi
done

# --- Write errors --------------------------------------------------------------------------
new_devices
status=0
"$pyxite" rdmsr:10 >/dev/full 2>"$work/err" || status=$?
if [ "$status" -eq 74 ] && grep -qx "pyxite: write error: No space left on device" "$work/err"; then
  pass "rdmsr to a full disk"
else
  fail "rdmsr to a full disk: status $status, stderr: $(cat "$work/err")"
fi
# A pipe whose reader has gone: status 74 without a message.
mkfifo "$work/fifo"
exec 3<>"$work/fifo" 4>"$work/fifo"
exec 3<&-
status=0
"$pyxite" /s >&4 2>"$work/err" || status=$?
exec 4>&-
if [ "$status" -eq 74 ] && [ ! -s "$work/err" ]; then
  pass "report into a pipe without reader"
else
  fail "report into a pipe without reader: status $status, stderr: $(cat "$work/err")"
fi
# The devices work: the same report to a file ends with 0.
status=0
"$pyxite" >"$work/report" 2>"$work/err" || status=$?
if [ "$status" -eq 0 ] && grep -q '^DB CPU name: ' "$work/report"; then
  pass "full report on the fake devices"
else
  fail "full report on the fake devices: status $status; $(cat "$work/err")"
fi

# --- MSR commands -----------------------------------------------------------------------
msr0=$dev/cpu/0/msr
# Refused: after VALUE only white space or a whole :BITS[:SHIFT] may follow. Nothing is read
# or written, and the note quotes what followed the value.
new_devices
put_msr "$msr0" 0x1A0 0x123456789ABCDEF0
before=$(device_state "$msr0")
# argument|what the note quotes after the value
refused_cases=(
  "wrmsr:1A0:FF:4:8zz|:4:8zz"
  "wrmsr:1A0:1:0x10:4|:0x10:4"
  "wrmsr:1A0:1:x:16|:x:16"
  "wrmsr:1A0:1:+1:16|:+1:16"
  "wrmsr:1A0:1 :1:16| :1:16"
  "wrmsr:1A0:1:1:x|:1:x"
  "wrmsr:1A0:5:|:"
  "wrmsr:1A0:1:99999999999:16|:99999999999:16"
  "wrmsr:1A0:1:1:16:|:1:16:"
  "wrmsr:1A0:5h|h"
)
printf 'ERROR: too few arguments for wrmsr\n' >"$work/refused"
for c in "${refused_cases[@]}"; do
  IFS='|' read -r arg tail <<<"$c"
  status=0
  "$pyxite" "$arg" >"$work/out" 2>"$work/err" || status=$?
  note="pyxite: wrmsr: '$tail' after the value is not :BITS[:SHIFT]; nothing was written"
  if [ "$status" -eq 254 ] && after_banner "$work/out" | cmp -s - "$work/refused" &&
     [ "$(cat "$work/err")" = "$note" ] && [ "$(device_state "$msr0")" = "$before" ]; then
    pass "'$arg' refused"
  else
    fail "'$arg': status $status, device $(device_state "$msr0") (was $before); $(cat "$work/out" "$work/err")"
  fi
done

# Accepted: each writes what the bit-field rule gives, reading first only for a bit field.
# Where BITS and SHIFT do not name the field as written, a note says which bits change.
# argument|register before|value written|the note after "pyxite: wrmsr: " ("" for none)
on="of MSR 0x1A0 on CPU 0"
accepted_cases=(
  "wrmsr:1A0:5|0x123456789ABCDEF0|0000000000000005|"
  "wrmsr:1A0:5 |0x123456789ABCDEF0|0000000000000005|"
  "WRMSR:0x1a0: 0x5|0x123456789ABCDEF0|0000000000000005|"
  "wrmsr:1A0:1:1:16|0x840089|0000000000850089|"
  "wrmsr:1A0:0:1:16|0x840089|0000000000840089|"
  "wrmsr:1A0:55:8|0x123456789ABCDEF0|123456789ABCDE55|"
  "wrmsr:1A0:1FF:8:8|0x123456789ABCDEF0|123456789ABCFFF0|"
  "wrmsr:1A0:AB:8:32|0x123456789ABCDEF0|123456AB9ABCDEF0|"
  "wrmsr:1A0:FF:8:60|0x123456789ABCDEF0|F23456789ABCDEF0|4 of the 8 bits are past bit 63: bits 60 to 63 $on change"
  "wrmsr:1A0:5:0:4|0x123456789ABCDEF0|0000000000000050|BITS 0 means 64 bits: bits 4 to 63 $on change"
  "wrmsr:1A0:5:64:4|0x123456789ABCDEF0|0000000000000050|4 of the 64 bits are past bit 63: bits 4 to 63 $on change"
  "wrmsr:1A0:3:65|0x123456789ABCDEF0|123456789ABCDEF1|BITS 65 means 1 bit: bit 0 $on changes"
  "wrmsr:1A0:1:1:64|0x123456789ABCDEF0|123456789ABCDEF1|SHIFT 64 means 0: bit 0 $on changes"
)
for c in "${accepted_cases[@]}"; do
  IFS='|' read -r arg old written note <<<"$c"
  put_msr "$msr0" 0x1A0 "$old"
  expect_msr "$work/expected" 000001A0 "$written" "$written"
  status=0
  "$pyxite" "$arg" >"$work/out" 2>"$work/err" || status=$?
  if [ "$status" -eq 0 ] && after_banner "$work/out" | cmp -s - "$work/expected" &&
     [ "$(cat "$work/err")" = "${note:+pyxite: wrmsr: $note}" ] &&
     [ "$(get_msr "$msr0" 0x1A0)" = "$written" ]; then
    pass "'$arg' writes $written"
  else
    fail "'$arg' on $old: status $status, device holds $(get_msr "$msr0" 0x1A0), not $written; $(cat "$work/out" "$work/err")"
  fi
done

# Failed accesses: status 4 and one line on stderr per failed call; a bit-field write whose
# read failed writes nothing. A short device file gives a short read (EIO); a FIFO in its
# place fails every read and write (ESPIPE). A whole write to the short file is no failure:
# the file grows, as a register that can be written holds the value.
eio="Input/output error"
espipe="Illegal seek"
# device|argument|status|value printed ("" for none)|value read back|stderr lines ("~"-separated)
failed_cases=(
  "short|wrmsr:1A0:1:1:16|4|||pyxite: cannot read MSR 0x1A0 on CPU 0: $eio; nothing was written"
  "short|wrmsr:1A0:5|0|0000000000000005|0000000000000005|"
  "short|rdmsr:1A0|4|0000000000000000||pyxite: cannot read MSR 0x1A0 on CPU 0: $eio"
  "fifo|wrmsr:1A0:1:1:16|4|||pyxite: cannot read MSR 0x1A0 on CPU 0: $espipe; nothing was written"
  "fifo|wrmsr:1A0:5|4|0000000000000005|0000000000000000|pyxite: cannot write MSR 0x1A0 on CPU 0: $espipe~pyxite: verify: cannot read MSR 0x1A0 on CPU 0: $espipe"
  "fifo|rdmsr:1A0|4|0000000000000000||pyxite: cannot read MSR 0x1A0 on CPU 0: $espipe"
)
for c in "${failed_cases[@]}"; do
  IFS='|' read -r device arg expected_status shown verify lines <<<"$c"
  new_devices
  if [ "$device" = short ]; then
    put_msr "$msr0" 0x198 0x0123456789ABCDEF
    truncate -s $((0x1A4)) "$msr0"  # 4 of MSR 0x1A0's 8 bytes
  else
    rm "$msr0" && mkfifo "$msr0"
  fi
  # What the short file holds (a FIFO holds nothing: opening it to look would block).
  contents() { [ "$device" = fifo ] || { md5sum <"$msr0"; stat -c %s "$msr0"; }; }
  before=$(contents)
  : >"$work/expected"
  [ -z "$shown" ] || expect_msr "$work/expected" 000001A0 "$shown" ${verify:+"$verify"}
  status=0
  "$pyxite" "$arg" >"$work/out" 2>"$work/err" || status=$?
  unchanged=yes
  [[ "$arg" == *:*:*:* ]] && [ "$(contents)" != "$before" ] && unchanged=no
  if [ "$status" -eq "$expected_status" ] && after_banner "$work/out" | cmp -s - "$work/expected" &&
     [ "$(cat "$work/err")" = "$(tr '~' '\n' <<<"$lines" | sed '/^$/d')" ] && [ "$unchanged" = yes ]; then
    pass "'$arg' on a $device device: status $status"
  else
    fail "'$arg' on a $device device: status $status (expected $expected_status), device unchanged: $unchanged; $(cat "$work/out" "$work/err")"
  fi
done

# Another run holds the lock of CPU 0's device: the write waits for it, then goes through. The
# lock is this shell's, taken by flock(1), which has ended: /proc/locks names a process that
# has gone, so the note names none.
new_devices
put_msr "$msr0" 0x1A0 0x840089
exec {lock}<"$msr0"
flock -x "$lock"
# The lock stays with this shell: the writer does not inherit its descriptor.
"$pyxite" wrmsr:1A0:1:1:16 >"$work/out" 2>"$work/err" {lock}<&- & writer=$!
sleep 0.5
waited=no
kill -0 "$writer" 2>/dev/null && [ "$(get_msr "$msr0" 0x1A0)" = 0000000000840089 ] && waited=yes
exec {lock}<&-
status=0
wait "$writer" || status=$?
if [ "$waited" = yes ] && [ "$status" -eq 0 ] && [ "$(get_msr "$msr0" 0x1A0)" = 0000000000850089 ] &&
   [ "$(cat "$work/err")" = "pyxite: waiting for /dev/cpu/0/msr: another process holds its lock" ]; then
  pass "a write waits for another run's lock, and says so"
else
  fail "a write and another run's lock: waited $waited, status $status, device holds $(get_msr "$msr0" 0x1A0); $(cat "$work/err")"
fi

# The recorder takes the same lock and says the same when it waits.
new_devices
exec {lock}<"$msr0"
flock -x "$lock"
: >"$work/err"  # emptied before the loop below looks at it
"$replay" --record "$work/locked.txt" 2>"$work/err" {lock}<&- & recorder=$!
for ((i = 0; i < 50; i++)); do [ -s "$work/err" ] && break; sleep 0.1; done
waited=no
kill -0 "$recorder" 2>/dev/null && [ ! -s "$work/locked.txt" ] && waited=yes
exec {lock}<&-
status=0
wait "$recorder" || status=$?
if [ "$waited" = yes ] && [ "$status" -eq 0 ] && grep -q '^ *msr 0x' "$work/locked.txt" &&
   [ "$(cat "$work/err")" = "pyxite-replay: waiting for /dev/cpu/0/msr: another process holds its lock" ]; then
  pass "the recorder waits for another run's lock, and says so"
else
  fail "the recorder and another run's lock: waited $waited, status $status; $(cat "$work/err")"
fi

# The usage text and safe mode read no MSR: they never wait for the lock.
exec {lock}<"$msr0"
flock -x "$lock"
for arg in '/?' /s; do
  status=0
  timeout 10 "$pyxite" "$arg" >/dev/null 2>"$work/err" {lock}<&- || status=$?
  if [ "$status" -ne 124 ] && [ ! -s "$work/err" ]; then
    pass "'$arg' does not wait for the lock"
  else
    fail "'$arg' with the lock held: status $status; $(cat "$work/err")"
  fi
done
exec {lock}<&-

# The usual idiom, flock DEVICE pyxite ...: the lock is the parent's, which waits for the run
# that waits for the lock. The run says so, and is ended here.
: >"$work/err"
flock "$msr0" bash -c 'echo $$ >"$1"; exec "$2" rdmsr:1A0' - "$work/run.pid" "$pyxite" \
  >/dev/null 2>"$work/err" & idiom=$!
for ((i = 0; i < 50; i++)); do [ -s "$work/err" ] && break; sleep 0.1; done
kill "$(cat "$work/run.pid")"
wait "$idiom"
if [ "$(cat "$work/err")" = "pyxite: waiting for /dev/cpu/0/msr: process $idiom (flock), this run's parent, holds its lock" ]; then
  pass "flock DEVICE pyxite names the parent that holds the lock"
else
  fail "flock DEVICE pyxite: $(cat "$work/err")"
fi

# --- The ring-0 library: by absolute path only ------------------------------------------
# A copy of pyxite without a library beside it, and a working library planted in the current
# directory: it must never be loaded, whatever LD_LIBRARY_PATH says.
mkdir -p "$work/alone/bin" "$work/cwd"
cp "$pyxite" "$replay" "$work/alone/bin/"
cp "$build/libioperm.so" "$work/cwd/"
for search in "" ":" ".:" ":/usr/lib" "$work/cwd"; do
  status=0
  (cd "$work/cwd" && LD_LIBRARY_PATH=$search "$work/alone/bin/pyxite" /s >"$work/out" 2>/dev/null) ||
    status=$?
  if [ "$status" -eq 255 ] &&
     grep -qx "ERROR: failed to load IOPERM.DLL library, check your system path." "$work/out"
  then
    pass "no library taken with LD_LIBRARY_PATH='$search'"
  else
    fail "a library was taken with LD_LIBRARY_PATH='$search': status $status; $(tail -1 "$work/out")"
  fi
done
# Run from a descriptor (a memfd through fexecve), the program has no directory to load the
# library from: it says so, rather than look in "/" and "/../lib".
status=0
python3 -c 'import os, sys
fd = os.memfd_create("pyxite")
os.write(fd, open(sys.argv[1], "rb").read())
os.execve(fd, ["pyxite", "/s"], dict(os.environ))' "$pyxite" >"$work/out" 2>"$work/err" || status=$?
if [ "$status" -eq 255 ] &&
   [ "$(cat "$work/err")" = "pyxite: hint: libioperm.so not loaded: the program cannot tell its own directory (run from a descriptor)" ]; then
  pass "run from a memfd, the program says it cannot tell its directory"
else
  fail "run from a memfd: status $status; $(cat "$work/err")"
fi

# Without a null device to hold a closed standard input, both programs end with 74 and say why.
for program in "$pyxite" "$replay --version"; do
  status=0
  unshare -m --propagation private bash -c 'mount -t tmpfs tmpfs /dev && exec '"$program"' <&-' \
    >"$work/out" 2>"$work/err" || status=$?
  name=$(basename "${program%% *}")
  if [ "$status" -eq 74 ] && [ ! -s "$work/out" ] &&
     [ "$(cat "$work/err")" = "$name: /dev/null cannot be opened: No such file or directory" ]; then
    pass "$name without /dev/null says so"
  else
    fail "$name without /dev/null: status $status; $(cat "$work/out" "$work/err")"
  fi
done

# tools/run-report where the machine has no msr driver: pyxite's hint comes once, after the
# ERROR line it explains, then the recorded machine's safe-mode report. The script runs from a
# copy of the tools beside this build, with the build and the package installer stood in.
rm -rf "${dev:?}/cpu"
mkdir -p "$work/tree/tools" "$work/tree/bin"
cp "$(dirname "$0")/../../tools/run-report" "$work/tree/tools/"
printf '#!/bin/sh\nexit 0\n' >"$work/tree/tools/install-deps"
printf '#!/bin/sh\nexit 0\n' >"$work/tree/bin/cmake"
chmod +x "$work/tree/tools/install-deps" "$work/tree/bin/cmake"
ln -s "$build" "$work/tree/build"
status=0
PATH=$work/tree/bin:$PATH "$work/tree/tools/run-report" >"$work/out" 2>&1 || status=$?
hints=$(grep -c ': hint: ' "$work/out")
error_line=$(grep -n '^ERROR: cannot open IOPERM device driver object\.$' "$work/out" | cut -d: -f1)
hint_line=$(grep -n '^pyxite: hint: /dev/cpu/0/msr does not exist' "$work/out" | cut -d: -f1)
if [ "$status" -eq 0 ] && [ "$hints" -eq 1 ] && [ -n "$error_line" ] && [ -n "$hint_line" ] &&
   [ "$hint_line" -gt "$error_line" ] && grep -q '^DB CPU name: ' "$work/out"; then
  pass "run-report without the msr driver: one hint, after the ERROR line"
else
  fail "run-report without the msr driver: status $status, $hints hints, ERROR at line ${error_line:-none}, hint at ${hint_line:-none}; $(head -20 "$work/out")"
fi
new_devices

# The recorder has the library linked in: alone, it records the MSRs all the same.
new_devices
status=0
(cd "$work/cwd" && "$work/alone/bin/pyxite-replay" --record "$work/alone.txt" 2>"$work/err") ||
  status=$?
if [ "$status" -eq 0 ] &&
   [ "$(head -1 "$work/alone.txt")" = "# recorded by pyxite-replay --record, with the MSRs the report reads" ] &&
   grep -q '^ *msr 0x' "$work/alone.txt"; then
  pass "the recorder reads MSRs without a library beside it"
else
  fail "the recorder without a library beside it: status $status; $(head -1 "$work/alone.txt"); $(cat "$work/err")"
fi

# --- The recorder ----------------------------------------------------------------------
msr_lines() { grep -c '^ *msr 0x' "$1"; }
sections() { grep -c '^CPU [0-9]*:$' "$1"; }

# Few descriptors: the library keeps one msr device open at a time, so every CPU is read.
# Each CPU's IA32_PERF_STATUS holds its own number, which a read that failed would not give.
new_devices
for ((n = 0; n < cpus; n++)); do
  printf "$(printf '\\x%02x' "$n")" |
    dd of="$dev/cpu/$n/msr" bs=1 seek=$((0x198)) conv=notrunc status=none
done
status=0
(ulimit -n 8 && "$replay" --record "$work/few.txt") 2>"$work/err" || status=$?
own=0
for ((n = 0; n < cpus; n++)); do
  sed -n "/^CPU $n:\$/,/^CPU/p" "$work/few.txt" |
    grep -qx "   msr 0x00000198 = $(printf '0x%016x' "$n")" && own=$((own + 1))
done
if [ "$status" -eq 0 ] && [ "$(msr_lines "$work/few.txt")" -eq $((cpus * 18)) ] &&
   [ "$own" -eq "$cpus" ]; then
  pass "recording under ulimit -n 8"
else
  fail "recording under ulimit -n 8: status $status, $(msr_lines "$work/few.txt") msr lines, $own CPUs with their own value; $(cat "$work/err")"
fi

# A CPU whose device cannot be opened: its MSRs are left out, said in a comment and on
# stderr, and the recording ends with status 2. Registers past the end of a device are
# absent: left out with a comment, and no failure.
if [ "$cpus" -ge 2 ]; then
  new_devices
  rm "$dev/cpu/1/msr" && mkdir "$dev/cpu/1/msr"
  truncate -s $((0x1A0)) "$dev/cpu/0/msr"
  status=0
  "$replay" --record "$work/holes.txt" 2>"$work/err" || status=$?
  cpu1=$(sed -n '/^CPU 1:$/,/^CPU 2:$/p' "$work/holes.txt")
  cpu0=$(sed -n '/^CPU 0:$/,/^CPU 1:$/p' "$work/holes.txt")
  if [ "$status" -eq 2 ] &&
     grep -qx "pyxite-replay: CPU 1: 18 MSRs could not be read (Is a directory); they are left out" "$work/err" &&
     ! grep -q ' msr 0x' <<<"$cpu1" && grep -q '# not read (Is a directory):' <<<"$cpu1" &&
     grep -q '# absent, read as 0: 0x0000019c 0x000001a0 0x000001a2' <<<"$cpu0" &&
     ! grep -q 'msr 0x000001a0' <<<"$cpu0" && grep -q 'msr 0x00000198' <<<"$cpu0"; then
    pass "unreadable and absent registers left out"
  else
    fail "unreadable and absent registers: status $status; $(cat "$work/err")"
  fi
fi

# --- pyxite-replay --rdmsr on every CPU, and --msr with the recorder --------------------
# Each CPU's MSR 0xE2 as its device holds it; one line per value, the verdict in the status.
# It never writes: no device gains a block or changes its register.
e2_state() {
  local n
  [ -d "$dev/cpu" ] || return 0
  written_blocks
  for ((n = 0; n < cpus; n++)); do
    [ -f "$dev/cpu/$n/msr" ] && [ "$(stat -c %s "$dev/cpu/$n/msr")" -gt $((0xE2)) ] &&
      get_msr "$dev/cpu/$n/msr" 0xE2
  done
}
# rdmsr_case NAME STATUS EXPECTED_OUT EXPECTED_ERR: pyxite-replay --rdmsr E2 on the devices.
rdmsr_case() {
  local name=$1 expected_status=$2 status=0 before
  printf '%s' "$3" >"$work/expected"
  before=$(e2_state)
  "$replay" --rdmsr E2 >"$work/out" 2>"$work/err" || status=$?
  if [ "$status" -eq "$expected_status" ] && cmp -s "$work/out" "$work/expected" &&
     [ "$(cat "$work/err")" = "$4" ] && [ "$(e2_state)" = "$before" ]; then
    pass "--rdmsr: $name: status $status"
  else
    fail "--rdmsr: $name: status $status (expected $expected_status); $(cat "$work/out" "$work/err")"
  fi
}
last=$((cpus - 1))
all=0; [ "$last" -eq 0 ] || all=0-$last
[ "$last" -ne 1 ] || all=0,1
new_devices
for ((n = 0; n < cpus; n++)); do put_msr "$dev/cpu/$n/msr" 0xE2 0x74008008; done
rdmsr_case "every CPU agrees" 0 "MSR 0x000000E2 CPUs $all: 0x0000000074008008
" ""
if [ "$cpus" -ge 2 ]; then
  # CPUs but 1, as cpu_list_text writes them.
  others=0
  [ "$cpus" -lt 3 ] || others=0,2
  [ "$cpus" -lt 4 ] || others=0,2-$last
  put_msr "$dev/cpu/1/msr" 0xE2 0x74000008
  rdmsr_case "CPU 1 differs" 1 "MSR 0x000000E2 CPUs $others: 0x0000000074008008
MSR 0x000000E2 CPUs 1: 0x0000000074000008
" ""
  # CPU 1's device answers every read with EIO: named, the others still read.
  truncate -s 0 "$dev/cpu/1/msr"
  rdmsr_case "CPU 1 cannot be read" 4 "MSR 0x000000E2 CPUs $others: 0x0000000074008008
" "pyxite-replay: cannot read MSR 0xE2 on CPU 1: Input/output error"
fi
# Another run holds the lock of CPU 0's device: --rdmsr waits for it, then reads.
new_devices
exec {lock}<"$msr0"
flock -x "$lock"
"$replay" --rdmsr E2 >"$work/out" 2>"$work/err" {lock}<&- & reader=$!
sleep 0.5
waited=no
kill -0 "$reader" 2>/dev/null && waited=yes
exec {lock}<&-
status=0
wait "$reader" || status=$?
if [ "$waited" = yes ] && [ "$status" -eq 0 ] &&
   [ "$(cat "$work/out")" = "MSR 0x000000E2 CPUs $all: 0x0000000000000000" ]; then
  pass "--rdmsr waits for another run's lock"
else
  fail "--rdmsr and another run's lock: waited $waited, status $status; $(cat "$work/out" "$work/err")"
fi
# No msr driver at all: the library's one hint, not a line for each CPU.
rm -rf "${dev:?}/cpu"
rdmsr_case "no msr driver" 4 "" \
  "pyxite-replay: hint: /dev/cpu/0/msr does not exist: the msr driver is not loaded (sudo modprobe msr); in a container the host must load msr and pass /dev/cpu in; without access, 'pyxite-replay --record - | pyxite-replay - /s' shows this machine's report"

# --msr adds the registers on every CPU, a register the recorder reads already once; the
# recording gives --rdmsr what the devices give it.
new_devices
for ((n = 0; n < cpus; n++)); do put_msr "$dev/cpu/$n/msr" 0xE2 $((0x74008008 + n % 2)); done
status=0
"$replay" --msr E2,198,e2 --record "$work/msrs.txt" 2>"$work/err" || status=$?
"$replay" --rdmsr E2 >"$work/live" 2>>"$work/err"
"$replay" --rdmsr E2 "$work/msrs.txt" >"$work/recorded" 2>>"$work/err"
if [ "$status" -eq 0 ] && [ "$(grep -c '^ *msr 0x000000e2 = ' "$work/msrs.txt")" -eq "$cpus" ] &&
   [ "$(grep -c '^ *msr 0x00000198 = ' "$work/msrs.txt")" -eq "$cpus" ] &&
   [ "$(msr_lines "$work/msrs.txt")" -eq $((cpus * 19)) ] && [ -s "$work/live" ] &&
   cmp -s "$work/live" "$work/recorded" && [ ! -s "$work/err" ]; then
  pass "--msr E2 with the recorder: every CPU, each register once"
else
  fail "--msr E2 with the recorder: status $status, $(msr_lines "$work/msrs.txt") msr lines; $(diff "$work/live" "$work/recorded"; cat "$work/err")"
fi

# A cpuset without CPU 0 (pinning cannot leave it): the recording holds only the CPU of the
# cpuset and replays as what the live program sees there.
if [ "$cpus" -ge 2 ] && mkdir "$cgroup" 2>/dev/null; then
  new_devices
  last=$((cpus - 1))
  echo "$last" >"$cgroup/cpuset.cpus"
  cat "$(dirname "$cgroup")/cpuset.mems" >"$cgroup/cpuset.mems"
  in_cpuset() { bash -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' "$cgroup" "$@"; }
  in_cpuset "$replay" --record "$work/cpuset.txt" 2>"$work/err"
  in_cpuset "$pyxite" /s >"$work/live-s.out" 2>>"$work/err"
  "$replay" "$work/cpuset.txt" /s >"$work/replay-s.out" 2>>"$work/err"
  # --rdmsr reads the CPUs the process may use: the cpuset's one.
  in_cpuset "$replay" --rdmsr E2 >"$work/rdmsr-cpuset" 2>>"$work/err"
  if [ "$(sections "$work/cpuset.txt")" -eq 1 ] && grep -qx "CPU $last:" "$work/cpuset.txt" &&
     cmp -s "$work/live-s.out" "$work/replay-s.out" &&
     [ "$(cat "$work/rdmsr-cpuset")" = "MSR 0x000000E2 CPUs $last: 0x0000000000000000" ]; then
    pass "recording in a cpuset without CPU 0"
  else
    fail "recording in a cpuset without CPU 0: $(diff "$work/live-s.out" "$work/replay-s.out" | head -5); $(cat "$work/err")"
  fi
else
  echo "skipped: recording in a cpuset (needs two CPUs and the cgroup cpuset controller)"
fi

finish
