#!/usr/bin/env python3
"""pyxite-replay's --level and --compare against QEMU's processor models.

--level: for each model of a table, and for Haswell without each feature of the v2 and v3
lists, the level pyxite-replay gives the model's dump (`cpuid -r -1` under qemu-x86_64)
must be the highest one glibc's loader supports on that model (`ld.so --help`).
--compare: for every QEMU feature whose removal from `-cpu max` changes one bit of the
dump, `--compare MAX MAX-FEATURE` must print that bit alone: "- NAME" with Linux's name
for the feature (QEMU's name with - and . as _, or the table below), or the bit's place
for the features Linux does not show; a bit outside the feature leaves must print nothing.

Usage: features.py PYXITE_REPLAY   (exits 77 without qemu-x86_64, cpuid or the loader)
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

QEMU = shutil.which("qemu-x86_64")
CPUID = "/usr/bin/cpuid"
LOADER = "/lib64/ld-linux-x86-64.so.2"

# Models and the QEMU spelling of each v2 and v3 feature removed from Haswell.
MODELS = ["qemu64", "kvm64", "core2duo", "Conroe", "Penryn", "Nehalem", "Westmere",
          "SandyBridge", "IvyBridge", "Haswell", "Broadwell", "Skylake-Client",
          "Icelake-Server", "Opteron_G1", "Opteron_G3", "Opteron_G4", "Opteron_G5", "EPYC",
          "max"]
V2_V3 = ["cx16", "lahf-lm", "popcnt", "pni", "sse4.1", "sse4.2", "ssse3", "avx", "avx2",
         "bmi1", "bmi2", "f16c", "fma", "abm", "movbe"]

# QEMU's names that are not Linux's once - and . are written _.
QEMU_TO_LINUX = {
    "sse3": "pni",
    "ds": "dts",
    "cr8legacy": "cr8_legacy",
    "tsc_deadline": "tsc_deadline_timer",
    "avx512vnni": "avx512_vnni",
    "avx512vbmi2": "avx512_vbmi2",
    "avx512bitalg": "avx512_bitalg",
    "sgxlc": "sgx_lc",
    "invtsc": "constant_tsc",
}

# QEMU features whose bit Linux does not show in /proc/cpuinfo: written by place.
UNSHOWN = {"pcommit", "pks", "spec_ctrl", "stibp", "core_capability", "ssbd", "fdp_excptn_only",
           "fzrm", "fsrs", "fsrc", "cmpccxadd", "amx_fp16", "avx_ifma", "avx_vnni_int8",
           "avx_ne_convert", "prefetchiti", "shstk", "xfd", "lfence_always_serializing",
           "null_sel_clr_base", "no_nested_data_bp", "auto_ibrs"}

REGS = ("eax", "ebx", "ecx", "edx")
LINE = re.compile(r"^\s*0x([0-9a-f]{8}) 0x([0-9a-f]{2}): eax=0x([0-9a-f]{8}) ebx=0x([0-9a-f]{8}) "
                  r"ecx=0x([0-9a-f]{8}) edx=0x([0-9a-f]{8})$")


def qemu(cpu, *program):
    return subprocess.run([QEMU, "-cpu", cpu, *program], capture_output=True, text=True,
                          check=False).stdout


def leaves(dump):
    out = {}
    for line in dump.splitlines():
        m = LINE.match(line)
        if m:
            out[(int(m[1], 16), int(m[2], 16))] = [int(m[i], 16) for i in range(3, 7)]
    return out


def glibc_level(cpu):
    text = qemu(cpu, LOADER, "--help")
    supported = re.findall(r"^\s+x86-64-v(\d) \(supported, searched\)$", text, re.M)
    return max((int(v) for v in supported), default=1)


def replay(*args):
    r = subprocess.run([PYXITE_REPLAY, *args], capture_output=True, text=True, check=False)
    return r.returncode, r.stdout, r.stderr


def check_level(cpu, workdir, failures):
    path = os.path.join(workdir, re.sub(r"[^A-Za-z0-9_.-]", "_", cpu) + ".txt")
    with open(path, "w") as f:
        f.write(qemu(cpu, CPUID, "-r", "-1"))
    status, out, err = replay("--level", path)
    text = out.split(": ", 1)[1].strip() if ": " in out else out
    expected = glibc_level(cpu)
    m = re.match(r"x86-64-v(\d)", text)
    ours = int(m[1]) if m else 0
    # glibc names no level below v2: it supports baseline and below alike.
    if status != 0 or (ours != expected and not (expected == 1 and ours <= 1)):
        failures.append(f"{cpu}: glibc x86-64-v{expected}, pyxite-replay '{text}' {err}")
    return cpu, expected, text


# QEMU's leaves that are not the processor's: the hypervisor's own, per virtual CPU.
def processor_leaf(leaf):
    return not 0x40000000 <= leaf <= 0x400000FF


def one_changed_bit(a, b):
    changed = []
    for key in set(a) | set(b):
        if not processor_leaf(key[0]):
            continue
        ra, rb = a.get(key, [0] * 4), b.get(key, [0] * 4)
        for r in range(4):
            diff = ra[r] ^ rb[r]
            for bit in range(32):
                if diff >> bit & 1:
                    changed.append((key[0], key[1], r, bit, ra[r] >> bit & 1))
    return changed[0] if len(changed) == 1 else None


FEATURE_REGISTERS = {(1, 0, 2), (1, 0, 3), (6, 0, 0), (6, 0, 2), (7, 0, 1), (7, 0, 2), (7, 0, 3),
                     (7, 1, 0), (7, 1, 1), (7, 1, 2), (7, 1, 3), (0xD, 1, 0), (0x14, 0, 1),
                     (0x14, 0, 2), (0x80000001, 0, 2), (0x80000001, 0, 3), (0x80000007, 0, 1),
                     (0x80000007, 0, 3), (0x80000008, 0, 1), (0x80000021, 0, 0)}


def check_compare(flag, max_path, max_leaves, workdir, failures):
    dump = qemu("max,-" + flag, CPUID, "-r", "-1")
    if not dump:
        return None
    changed = one_changed_bit(max_leaves, leaves(dump))
    if changed is None:
        return None
    leaf, sub, reg, bit, was = changed
    path = os.path.join(workdir, "max-" + flag + ".txt")
    with open(path, "w") as f:
        f.write(dump)
    status, out, err = replay("--compare", max_path, path)
    if (leaf, sub, reg) not in FEATURE_REGISTERS:
        if status != 0 or out:
            failures.append(f"-{flag} (0x{leaf:x}.{sub:x}:{REGS[reg]}[{bit}], no feature "
                            f"leaf): status {status}, '{out.strip()}' {err}")
        return flag, "(no feature leaf)"
    linux = flag.replace("-", "_").replace(".", "_")
    linux = QEMU_TO_LINUX.get(linux, linux)
    place = f"0x{leaf:x}.{sub:x}:{REGS[reg]}[{bit}]"
    sign = "-" if was else "+"
    expected = f"{sign} {place}" if linux in UNSHOWN else f"{sign} {linux}"
    if status != 1 or out != expected + "\n":
        failures.append(f"-{flag} ({place}): status {status}, '{out.strip()}', expected "
                        f"'{expected}' {err}")
    return flag, out.strip()


def qemu_flags():
    text = subprocess.run([QEMU, "-cpu", "help"], capture_output=True, text=True,
                          check=False).stdout
    listed = text.split("Recognized CPUID flags:", 1)[1].split()
    # The VMX controls are MSR bits, not CPUID bits.
    return sorted({f for f in listed if not f.startswith("vmx-")})


def main():
    failures = []
    with tempfile.TemporaryDirectory() as workdir, \
            concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        cpus = MODELS + ["Haswell,-" + f for f in V2_V3]
        results = list(pool.map(lambda c: check_level(c, workdir, failures), cpus))
        for cpu, expected, text in results:
            print(f"{cpu:22} glibc x86-64-v{expected}  pyxite-replay {text}")
        # Haswell without a feature of its lists names that feature among what v3 lacks.
        for cpu, _, text in results:
            if cpu.startswith("Haswell,-"):
                flag = cpu.split("-", 1)[1]
                name = QEMU_TO_LINUX.get(flag.replace(".", "_").replace("-", "_"),
                                         flag.replace(".", "_").replace("-", "_"))
                if name not in re.findall(r"[\w.:\[\]]+", text):
                    failures.append(f"{cpu}: '{text}' does not name {name}")
        max_path = os.path.join(workdir, "max.txt")
        max_dump = qemu("max", CPUID, "-r", "-1")
        with open(max_path, "w") as f:
            f.write(max_dump)
        status, out, err = replay("--compare", max_path, max_path)
        if status != 0 or out:
            failures.append(f"max against itself: status {status}, '{out}' {err}")
        max_leaves = leaves(max_dump)
        compared = [f for f in pool.map(
            lambda f: check_compare(f, max_path, max_leaves, workdir, failures), qemu_flags())
            if f is not None]
        for flag, out in compared:
            print(f"max,-{flag:20} {out}")
        print(f"--compare: {len(compared)} QEMU features whose removal from max changes one bit")
    for f in failures:
        print("FAIL:", f)
    print(f"{len(MODELS) + len(V2_V3) + len(compared) - len(failures)} passed, "
          f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    PYXITE_REPLAY = sys.argv[1]
    if QEMU is None or not os.access(CPUID, os.X_OK) or not os.access(LOADER, os.X_OK):
        print("skipped: qemu-x86_64, cpuid or the loader missing")
        sys.exit(77)
    if "x86-64-v2" not in qemu("max", LOADER, "--help"):
        print("skipped: this glibc's loader names no x86-64 levels")
        sys.exit(77)
    sys.exit(main())
