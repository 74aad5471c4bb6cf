#!/usr/bin/env bash
# The live programs in a hostile environment, against a fake device tree: in a private mount
# namespace, /dev is a tmpfs whose cpu/N/msr and port are sparse regular files (reads give
# zeros, and any byte written to them shows as an allocated block). Nothing reaches the real
# msr driver or the real I/O ports.
#
# Checked: closed standard descriptors never turn a device into standard output; write errors
# end with status 74; the ring-0 library is never taken from LD_LIBRARY_PATH or the current
# directory, and the recorder needs none beside it; a signal restores the terminal's title; the recorder under descriptor pressure,
# with unreadable and absent registers, and in a cpuset without CPU 0.
#
# Usage: fake-devices.sh BUILD_DIR     (pyxite, pyxite-replay and libioperm.so side by side)
# Needs root and unshare; exits 77 (skipped) without them.
set -uo pipefail
shopt -s failglob  # a pattern that matches nothing is an error, not a word

case "${1:-}" in
  --inside | --title) mode=$1 build=$2 ;;
  *)
    build=$(realpath "$1")
    if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null ||
       ! unshare -m true 2>/dev/null; then
      echo "skipped: needs root and unshare -m"
      exit 77
    fi
    status=0
    unshare -m --propagation private bash "$0" --inside "$build" || status=$?
    # The terminal's title after a signal: a pseudo-terminal made before the namespace, since
    # the fake /dev has none of its own.
    for signal in TERM HUP; do
      log=$(mktemp)
      script -qec "unshare -m --propagation private bash '$0' --title '$build' $signal" \
        /dev/null >"$log" 2>&1 </dev/null
      expected=$((128 + $(kill -l "$signal")))
      pushed=$(grep -c $'\e\\[22;0t' "$log")
      popped=$(grep -c $'\e\\[23;0t' "$log")
      if [ "$pushed" -eq 1 ] && [ "$popped" -eq 1 ] && grep -q "status=$expected" "$log"; then
        echo "ok: title restored on SIG$signal"
      else
        echo "FAIL: title on SIG$signal: pushed $pushed, popped $popped; $(tr -d '\e' <"$log" | tail -3)"
        status=1
      fi
      rm -f "$log"
    done
    exit "$status"
    ;;
esac
pyxite=$build/pyxite
replay=$build/pyxite-replay
# stdbuf works by preloading a library, before the sanitizers' runtime in a sanitizer build.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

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
new_devices
for node in null zero full tty; do
  : > "$dev/$node"
  mount --bind "/dev/$node" "$dev/$node"
done
mount --rbind "$dev" /dev

if [ "$mode" = --title ]; then
  # Standard output is the terminal: the title is pushed, set, and popped by the signal.
  "$pyxite" & p=$!
  sleep 0.3
  kill "-$3" "$p"
  wait "$p"
  echo "status=$?"
  exit 0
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
  if [ "$(sections "$work/cpuset.txt")" -eq 1 ] && grep -qx "CPU $last:" "$work/cpuset.txt" &&
     cmp -s "$work/live-s.out" "$work/replay-s.out"; then
    pass "recording in a cpuset without CPU 0"
  else
    fail "recording in a cpuset without CPU 0: $(diff "$work/live-s.out" "$work/replay-s.out" | head -5); $(cat "$work/err")"
  fi
else
  echo "skipped: recording in a cpuset (needs two CPUs and the cgroup cpuset controller)"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "all passed"
