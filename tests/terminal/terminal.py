#!/usr/bin/env python3
"""What the programs write when standard output or standard error is a terminal, run on a
pseudo-terminal, against the same runs into a file. Usage: terminal.py BUILD_DIR SOURCE_DIR"""
import os
import pty
import shutil
import subprocess
import sys
import tempfile

BUILD, SOURCE = sys.argv[1], sys.argv[2]
REPLAY = os.path.join(BUILD, "pyxite-replay")
MACHINES = os.path.join(SOURCE, "tests", "machines")
failures = []


def check(label, got, expected):
    if got != expected:
        failures.append(f"{label}:\n  got      {got!r}\n  expected {expected!r}")


def read_all(fd):
    data = b""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # EIO: the last writer closed the terminal
            return data
        if not chunk:
            return data
        data += chunk


def on_terminal(args, stdout_terminal=True, stderr_terminal=False, env=None):
    """Runs args with a pseudo-terminal on stdout and/or stderr; the other one goes to a
    file. Returns (stdout bytes, stderr bytes, status); the terminal's CR LF as LF."""
    master, slave = pty.openpty()
    with tempfile.TemporaryFile() as other:
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL,
                                stdout=slave if stdout_terminal else other,
                                stderr=slave if stderr_terminal else other,
                                env=env, start_new_session=True)
        os.close(slave)
        shown = read_all(master).replace(b"\r\n", b"\n")
        os.close(master)
        status = proc.wait()
        other.seek(0)
        rest = other.read()
    if stdout_terminal:
        return shown, rest, status
    return rest, shown, status


def into_files(args, env=None):
    r = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, env=env)
    return r.stdout, r.stderr, r.returncode


# Control bytes of the processor's texts: '?' on a terminal, the bytes themselves in a file.
# Each machine's lines as a terminal shows them and as a file holds them.
rows = {
    "control-bytes.txt": [
        (b"CPU name: Rise?mP6?iDragon 0.18um?166 MHz",
         b"CPU name: Rise\x1bmP6\x7fiDragon 0.18um\x9b166 MHz"),
        (b"CPUID easter egg: Rise?as??er egg! 0.18um?166 MHz",
         b"CPUID easter egg: Rise\x1bas\x7f\x9ber egg! 0.18um\x9b166 MHz"),
        # the name lookup saw the raw bytes
        (b"DB CPU name: Rise mP6 iDragon 166-250, Socket 7, 0.18um",
         b"DB CPU name: Rise mP6 iDragon 166-250, Socket 7, 0.18um"),
    ],
    "control-bytes-vendor.txt": [
        (b"CPU vendor name: Ge?uin?Int?l", b"CPU vendor name: Ge\x1buin\x7fInt\x9bl"),
    ],
}
for machine, lines in rows.items():
    args = [REPLAY, os.path.join(MACHINES, machine)]
    t_out, _, t_status = on_terminal(args)
    f_out, _, f_status = into_files(args)
    check(f"{machine} status", (t_status, f_status), (0, 0))
    expected = f_out
    for terminal_line, file_line in lines:
        check(f"{machine} into a file", file_line in f_out.split(b"\n"), True)
        check(f"{machine} on a terminal", terminal_line in t_out.split(b"\n"), True)
        expected = expected.replace(file_line, terminal_line)
    # Nothing else differs, and no control byte but the line ends reaches the terminal.
    check(f"{machine} on a terminal, the whole report", t_out, expected)
    check(f"{machine} control bytes on the terminal",
          [b for b in t_out if (b < 0x20 and b != 0x0A) or b >= 0x7F], [])

# --json writes the same bytes on a terminal as into a file: escapes, never '?'.
for machine in rows:
    args = [REPLAY, "--json", os.path.join(MACHINES, machine)]
    t_out, _, t_status = on_terminal(args)
    f_out, _, f_status = into_files(args)
    check(f"--json {machine} on a terminal", (t_out, t_status), (f_out, f_status))
    check(f"--json {machine} escapes", (b"\\u001b" in f_out, b"?" in f_out), (True, False))

# The thermal loop's progress line: on a terminal's stderr when more than 16 cores are read.
def thermal_machine(cores, trace=False):
    path = os.path.join(work, f"thermal-{cores}{'-trace' if trace else ''}.txt")
    with open(path, "w") as f:
        f.write(("trace\n" if trace else "") +
                "0x00000000 0x00: eax=0x00000006 ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n"
                "0x00000001 0x00: eax=0x000306a9 ebx=0x00020800 ecx=0x00000000 edx=0x10000020\n"
                f"0x00000004 0x00: eax=0x{(cores - 1) << 26:08x} ebx=0 ecx=0 edx=0\n"
                "0x00000006 0x00: eax=0x00000001 ebx=0x00000000 ecx=0x00000000 edx=0x00000000\n"
                "msr 0x19C = 0x88280000\n")
    return path


def progress_of(cores):
    width = len(f"reading core {cores} of {cores}")
    return (b"".join(f"\rreading core {i} of {cores}".encode() for i in range(1, cores + 1)) +
            b"\r" + b" " * width + b"\r")


def thermal_line(cores):
    return ("DTS Tjmax = 100C, core(s): " +
            ", ".join(f"Tj[{i}] = 60C" for i in range(cores)) + "\n").encode()


work = tempfile.mkdtemp()
for cores, shown in ((16, False), (17, True), (64, True)):
    machine = thermal_machine(cores)
    f_out, f_err, _ = into_files([REPLAY, machine])
    check(f"{cores} cores: the thermal line", thermal_line(cores) in f_out, True)
    check(f"{cores} cores: stderr into a file", f_err, b"")
    out, err, status = on_terminal([REPLAY, machine], stdout_terminal=False,
                                   stderr_terminal=True)
    check(f"{cores} cores: stderr on a terminal", err, progress_of(cores) if shown else b"")
    check(f"{cores} cores: stdout with stderr on a terminal", (out, status), (f_out, 0))
    # Both on one terminal: the thermal line follows the erased progress line.
    both, _, _ = on_terminal([REPLAY, machine], stderr_terminal=True)
    expected = f_out.replace(thermal_line(cores), progress_of(cores) + thermal_line(cores))
    check(f"{cores} cores: stdout and stderr on one terminal", both,
          expected if shown else f_out)

# A replay that traces writes its trace to stderr: no progress line among it.
out, err, status = on_terminal([REPLAY, thermal_machine(20, trace=True)], stdout_terminal=False,
                               stderr_terminal=True)
check("trace: no progress line", (b"reading core" in err, b"rdmsr cpu=19 " in err, status),
      (False, True, 0))

shutil.rmtree(work)
if failures:
    print("\n".join(failures))
    sys.exit(1)
