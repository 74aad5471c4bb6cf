#!/usr/bin/env python3
"""pyxite-replay --json on every machine of tests/machines/: each document is one line of
printable ASCII that parses and validates against docs/pyxite.schema.json, every figure equals
the figure in the report text of the same machine, the documents of one process equal those of
one process per file, and a file that cannot be read gets its error line and status 2.
Usage: json-documents.py BUILD_DIR SOURCE_DIR"""
import decimal
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    sys.exit("json-documents.py: python3-jsonschema is missing (tools/install-deps installs it)")

BUILD, SOURCE = sys.argv[1], sys.argv[2]
REPLAY = os.path.join(BUILD, "pyxite-replay")
MACHINES = sorted(glob.glob(os.path.join(SOURCE, "tests", "machines", "*.txt")))
with open(os.path.join(SOURCE, "docs", "pyxite.schema.json")) as f:
    SCHEMA = json.load(f)
jsonschema.Draft7Validator.check_schema(SCHEMA)
VALIDATOR = jsonschema.Draft7Validator(SCHEMA)
FALLBACK_NAME = "No database entry for this CPU, please e-mail to author."
# The report's feature flags by the names /proc/cpuinfo gives them (a bit it hides, such as
# OSXSAVE, by its place); a label with two figures ("1/0") names two flags.
FEATURE_NAMES = {
    "IA64": ["ia64"], "EM64T": ["lm"], "VM Ext.": ["vmx"], "FPU": ["fpu"], "FMA": ["fma"],
    "AVX2": ["avx2"], "AVX": ["avx"], "SSE4.2": ["sse4_2"], "SSE4.1": ["sse4_1"],
    "SSSE3": ["ssse3"], "SSE3": ["pni"], "SSE2": ["sse2"], "SSE": ["sse"], "MMX": ["mmx"],
    "AES": ["aes"], "V86 Mode Ext.": ["vme"], "XD bit": ["nx"], "Safer Mode eXt.(SMX)": ["smx"],
    "SMEP": ["smep"], "Multi-Threading": ["ht"], "Enhanced Speed Step": ["est"],
    "Thermal monitor 2": ["tm2"], "ACPI": ["acpi"], "CPU s/n": ["pn"], "Auto-TCC": ["tm"],
    "4MB pages": ["pse"], "1GB pages": ["pdpe1gb"], "Page Attr. Table": ["pat"],
    "PAE-36b": ["pae"], "PSE-36b": ["pse36"], "Page Glob.En": ["pge"],
    "Physical Address Ext. (36-bit)": ["pae"], "36-bit Page Size Ext.": ["pse36"],
    "Page Global En.": ["pge"], "Memory Type Range Registers (MTRR)": ["mtrr"],
    "CMPXCHG8B/16B": ["cx8", "cx16"], "CMOV": ["cmov"], "FXSAVE&FXSTOR": ["fxsr"],
    "PCLMULDQ": ["pclmulqdq"], "MOVBE": ["movbe"], "POPCNT": ["popcnt"],
    "OS/XSAVE": ["0x1.0:ecx[27]", "xsave"], "Debug Trace Store 32/64": ["dts", "dtes64"],
    "Debug Ext.": ["de"], "RDTSC": ["tsc"], "SYSENTER&SYSEXIT": ["sep"],
    "Machine-Check Except.": ["mce"], "Machine-Check Arch. & MCG_CAP reg.": ["mca"],
    "CLFLUSH": ["clflush"], "MSR": ["msr"], "APIC/xAPIC (SMP support)": ["apic", "x2apic"],
}
failures = []


def check(label, got, expected):
    if got != expected:
        failures.append(f"{label}:\n  got      {got!r}\n  expected {expected!r}")


def run(args, stdin=subprocess.DEVNULL):
    r = subprocess.run([REPLAY] + args, stdin=stdin, capture_output=True)
    return r.stdout, r.stderr, r.returncode


def one_decimal(x):
    """A ratio as the report prints it: one decimal, a tie rounding away from zero."""
    return str(decimal.Decimal(x).quantize(decimal.Decimal("0.1"), decimal.ROUND_HALF_UP))


def documents(label, out):
    """The lines of --json output, each checked as a document; None for a line that fails."""
    check(f"{label}: printable ASCII and line ends only",
          [b for b in out if not (0x20 <= b < 0x7F or b == 0x0A)], [])
    check(f"{label}: ends with a line end", out.endswith(b"\n"), True)
    docs = []
    for line in out.decode("ascii", "replace").split("\n")[:-1]:
        try:
            d = json.loads(line)
        except ValueError as e:
            failures.append(f"{label}: a line that does not parse ({e}): {line!r}")
            docs.append(None)
            continue
        errors = sorted(VALIDATOR.iter_errors(d), key=str)
        if errors:
            failures.append(f"{label}: invalid against the schema: {errors[0].message}")
        docs.append(d)
    return docs


def text(raw):
    """Report bytes as the document gives them: each byte its Latin-1 code point."""
    return raw.decode("latin-1")


def first(pattern, report):
    m = re.search(pattern, report, re.M)
    return m


def has_lines(path, keyword):
    with open(path, "rb") as f:
        return any(re.match(rb"\s*" + keyword.encode() + rb"\b", line) for line in f)


def compare(machine, d, report):
    """Each figure of document d against the report text of the same machine (a path, and
    for a run as another CPU what follows it)."""
    name = os.path.basename(machine)
    path = machine.split(" as CPU ")[0]
    msrs = has_lines(path, "msr")
    tsc = has_lines(path, "tsc-mhz")

    def same(what, got, expected):
        check(f"{name}: {what}", got, expected)

    if "CPUID instruction not supported :(" in report:
        same("no CPUID", [d["vendor"], d["caches"], d["features"], d["level"]], [None, [], [], None])
        return
    m = first(r"^CPUID supported \(opcode 0FA2h\), (\d+) levels, (\d+) extended levels$", report)
    same("levels", d["levels"], {"standard": int(m[1]), "extended": int(m[2])})
    same("vendor", d["vendor"], first(r"^CPU vendor name: (.*)$", report)[1])
    brand = first(r"^CPU name: (.*)$", report)
    same("brand", d["brand"], brand[1] if brand else None)
    m = first(r"^CPU ID: ([0-9A-F]+) - type: ([0-9A-F]+).*, family: ([0-9A-F]+).*, "
              r"model: ([0-9A-F]+), stepping: ([0-9A-F]+)$", report)
    s = d["signature"]
    same("signature", [s["cpu_id"], s["type"], s["family"], s["model"], s["stepping"]],
         [int(g, 16) for g in m.groups()])
    same("extended fields", [s["extended_model"], s["extended_family"]],
         [s["cpu_id"] >> 16 & 0xF, s["cpu_id"] >> 20 & 0xFF])
    db = first(r"^DB CPU name: (.*)$", report)[1]
    same("name", d["name"], None if db == FALLBACK_NAME else db)

    m = first(r"^CPU cores: (\d+)(?:/(\d+))?", report)
    same("cores", d["cores"], int(m[1]))
    if m[2]:
        same("threads", d["threads"], int(m[2]))
    else:
        same("threads, not shown", d["threads"] <= d["cores"], True)

    c = d["clock"]
    m = first(r", (turbo|nominal) speed: (\d+)MHz = ([0-9.]+)\*(\d+)MHz", report)
    if m and msrs:
        same("nominal speed", [c["turbo"], c["nominal_mhz"], one_decimal(c["ratio"]),
                               c["bus_mhz"]], [m[1] == "turbo", int(m[2]), m[3], int(m[4])])
    else:
        same("nominal speed, none", [c["turbo"], c["nominal_mhz"], c["ratio"], c["bus_mhz"]],
             [None] * 4)
    m = first(r"^TSC measured CPU core speed: (\d+)MHz(?: = ([0-9.]+)\*(\d+)MHz)?", report)
    same("measured speed", c["measured_mhz"], int(m[1]) if m and tsc else None)
    # Without a bus clock the measured line shows the current ratio itself.
    if m and m[2] and c["bus_mhz"] is None and msrs:
        same("current ratio", one_decimal(c["current_ratio"]), m[2])
    if not msrs:
        same("current ratio without MSRs", c["current_ratio"], None)

    caches = {}
    for level, pattern in ((1, r"; L1 cache = (\d+)kB, (\d+)-way$"),
                           (2, r"^(?:.*; |CPU )L2 cache = (\d+)kB, (\d+)-way$"),
                           (3, r"L3 cache = (\d+)kB, (\d+)-way, ")):
        m = first(pattern, report)
        if m and int(m[1]) != 0:
            caches[level] = {"level": level, "kb": int(m[1]), "ways": int(m[2])}
    got = {e["level"]: e for e in d["caches"]}
    if d["brand_id"] is not None:  # the brand index takes the L3 figures' place
        got.pop(3, None)
    same("caches", got, caches)

    m = first(r"^Brand ID = ([0-9A-F]+) - (.*?), IA64: ", report)
    same("brand index", d["brand_id"], {"index": int(m[1], 16), "name": m[2]} if m else None)
    m = first(r"^Phys\./Virtual address width: (\d+)b/(\d+)b", report)
    same("address widths", d["address_widths"],
         {"physical": int(m[1]), "virtual": int(m[2])} if m else None)
    m = first(r"APIC ID = (\d+)(?:, APIC ID mask: ([PCL]*))?$", report)
    same("APIC", d["apic"], {"id": int(m[1]), "mask": m[2]})

    m = first(r"^DTS Tjmax = (-?\d+)C, core\(s\):(.*)$", report)
    if m and msrs:
        same("thermal", d["thermal"], {"tjmax": int(m[1]),
                                       "cores": [int(t) for t in re.findall(r"= (-?\d+)C", m[2])]})
    else:
        same("thermal, none", d["thermal"], None)

    # The feature lines' flags that are 1, in the lines' order.
    lines = report.split("\n")
    start = next(i for i, line in enumerate(lines) if "IA64: " in line)
    shown = []
    for line in lines[start:start + 11]:
        for part in line.split(", "):
            m = re.match(r"^(.*): (\d+)(?:/(\d+))?$", part)
            if m and m[1] in FEATURE_NAMES:
                values = [m[2]] + ([m[3]] if m[3] else [])
                shown += [n for n, v in zip(FEATURE_NAMES[m[1]], values) if v == "1"]
    same("features", d["features"], shown)

    p = d["power"]
    ab = first(r"^EIST: (on|off), IDA: (on|off), Vcore = ([0-9.]+)V \[([0-9.]+)V - ([0-9.]+)V\], "
               r"(?:multiplier \[([0-9.]+) - ([0-9.]+)\]|mul = ([0-9.]+) \[([0-9.]+) - ([0-9.]+)\])$",
               report)
    gc = first(r"^EIST: (\d), Turbo/ProgLim: (\d)/(\d), XD: (\d), Vcore = ([0-9.]+)V, "
               r"multiplier = (\d+) \[(\d+) - (\d+)\]\nMax\. O'C boost: (unlimited|\+(\d+)MHz), "
               r"(locked|unlocked), max\.mul\.4cores\[1-(\d+)\]:(.*)$", report)
    if not msrs or not (ab or gc):
        same("power, none", p, None)
    elif ab:
        b = ab[8] is not None
        same("power A/B", [p["generation"], p["eist"], p["ida"], "%.3f" % p["vcore"],
                           "%.3f" % p["vcore_min"], "%.3f" % p["vcore_max"],
                           one_decimal(p["min_ratio"]), one_decimal(p["max_ratio"]),
                           one_decimal(p["current_ratio"]) if b else p["current_ratio"]],
             ["B" if b else "A", ab[1] == "on", ab[2] == "on", ab[3], ab[4], ab[5],
              ab[9] if b else ab[6], ab[10] if b else ab[7], ab[8] if b else None])
    else:
        same("power C", [p["generation"], p["eist"], p["turbo"], p["programmable_limits"], p["xd"],
                         "%.3f" % p["vcore"], int(p["current_ratio"]), int(p["min_ratio"]),
                         int(p["max_ratio"]), p["boost_unlimited"], p["boost_mhz"], p["locked"],
                         p["core_total"], [int(r) for r in p["core_limits"]]],
             ["C", gc[1] == "1", gc[2] == "1", gc[3] == "1", gc[4] == "1", gc[5], int(gc[6]),
              int(gc[7]), int(gc[8]), gc[9] == "unlimited", int(gc[10]) if gc[10] else None,
              gc[11] == "locked", int(gc[12]), [int(r) for r in gc[13].split()]])


# Every machine, one process each: its document against its report.
singles = []
for machine in MACHINES:
    name = os.path.basename(machine)
    out, err, status = run(["--json", machine])
    check(f"{name}: status", status, 0)
    docs = documents(name, out)
    check(f"{name}: one document", len(docs), 1)
    singles.append(out)
    if len(docs) != 1 or docs[0] is None:
        continue
    d = docs[0]
    check(f"{name}: source", d["source"], machine)
    report, _, _ = run([machine])
    compare(machine, d, text(report))

# The level: the one --level gives the machine.
for machine, out in zip(MACHINES, singles):
    docs = documents(machine, out)
    level_out, _, _ = run(["--level", machine])
    m = re.match(rb"^.*?: (x86-64-v[1-4]|not x86-64)", level_out)
    if docs and docs[0] and m:
        expected = m[1].decode() if m[1] != b"not x86-64" else None
        check(f"{os.path.basename(machine)}: level", docs[0]["level"], expected)

# The kinds: each kind's count is the number of CPUs its list names.
def listed(cpus):
    n = 0
    for part in cpus.split(","):
        low, _, high = part.partition("-")
        n += int(high or low) - int(low) + 1
    return n


for machine, out in zip(MACHINES, singles):
    for d in documents(machine, out):
        if d:
            check(f"{os.path.basename(machine)}: kinds' counts",
                  [k["count"] for k in d["kinds"]], [listed(k["cpus"]) for k in d["kinds"]])

# A hybrid: CPUs 0-1 of core type 0x40, CPUs 2-4 of core type 0x20, in kinds of their own.
work = tempfile.mkdtemp()
hybrid = os.path.join(work, "hybrid.txt")
with open(hybrid, "w") as f:
    for cpu in range(5):
        core_type = 0x40 if cpu < 2 else 0x20
        f.write(f"CPU {cpu}:\n"
                "0x00000000 0x00: eax=0x0000001a ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n"
                f"0x00000001 0x00: eax=0x000906a3 ebx=0x{cpu:02x}000800 ecx=0 edx=0\n"
                f"0x0000001a 0x00: eax=0x{core_type:02x}000001 ebx=0 ecx=0 edx=0\n")
out, _, status = run(["--json", hybrid])
check("hybrid: kinds", [d["kinds"] for d in documents("hybrid", out) if d],
      [[{"cpus": "0,1", "count": 2, "core_type": 64}, {"cpus": "2-4", "count": 3, "core_type": 32}]])

# --cpu N: each CPU's document is that of the run as CPU N, against the report of that run;
# a CPU the file does not hold gets an error line.
three_kinds = os.path.join(SOURCE, "tests", "machines", "hybrid-2p4e2lp.txt")
for cpu in range(10):
    out, _, status = run(["--json", f"--cpu={cpu}", three_kinds])
    docs = documents(f"--cpu {cpu}", out)
    check(f"--cpu {cpu}: status", status, 0)
    if len(docs) == 1 and docs[0]:
        check(f"--cpu {cpu}: cpu", docs[0]["cpu"], cpu)
        report, _, _ = run(["--cpu", str(cpu), three_kinds])
        compare(f"{three_kinds} as CPU {cpu}", docs[0], text(report))
out, err, status = run(["--json", "--cpu", "10", three_kinds])
docs = documents("--cpu of a CPU not held", out)
check("--cpu of a CPU not held", (status, [sorted(d) for d in docs if d]),
      (2, [["error", "source"]]))
check("--cpu of a CPU not held: its reason",
      docs[0]["error"] if docs and docs[0] else None, "has no CPU 10: it holds CPUs 0-9")

# All machines in one process: the same lines, in the order given.
out, err, status = run(["--json"] + MACHINES)
check("all machines in one process: status", status, 0)
together = out.split(b"\n")[:-1]
check("all machines in one process: one line each", len(together), len(singles))
for machine, line, single in zip(MACHINES, together, singles):
    check(f"{os.path.basename(machine)} in one process with the others", line + b"\n", single)

# Files that cannot be read: their error lines in their places, the others still read.
bad = os.path.join(work, "bad.txt")
with open(bad, "w") as f:
    f.write("0x00000000 0x00: eax=0x1 ebx=0 ecx=0 edx=0\nnot a statement\n")
missing = os.path.join(work, "missing.txt")
good = os.path.join(SOURCE, "tests", "machines", "power-gen-c.txt")
out, err, status = run(["--json", bad, good, missing])
check("unreadable files: status", status, 2)
docs = documents("unreadable files", out)
check("unreadable files: three lines", len(docs), 3)
if len(docs) == 3 and None not in docs:
    check("malformed file: its error line", [docs[0]["source"], sorted(docs[0]),
                                            docs[0]["error"].startswith("line 2: ")],
          [bad, ["error", "source"], True])
    check("the readable file between them", docs[1]["source"], good)
    check("missing file: its error line", [docs[2]["source"], sorted(docs[2])],
          [missing, ["error", "source"]])
check("unreadable files: one message each on stderr", err.count(b"pyxite-replay: "), 2)

# A write that fails ends the run with status 74 and says so, as every other output does.
with open("/dev/full", "wb") as full:
    r = subprocess.run([REPLAY, "--json", good, good], stdout=full, stderr=subprocess.PIPE)
check("a full disk", (r.returncode, b"write error: No space left on device" in r.stderr), (74, True))

# Standard input closed: its error line without the name.
r = subprocess.run([REPLAY, "--json", "-"], stdin=subprocess.DEVNULL, capture_output=True,
                   preexec_fn=lambda: os.close(0))
check("standard input closed", (r.stdout, r.returncode),
      (b'{"source":"-","error":"standard input is closed"}\n', 2))

# Standard input is "-"; a name of any bytes is written as Latin-1 escapes.
with open(good, "rb") as f:
    out, _, status = run(["--json", "-"], stdin=f)
docs = documents("standard input", out)
check("standard input: source", [d["source"] for d in docs if d], ["-"])
odd = os.path.join(work, "caf\xe9\x1b.txt").encode("latin-1")
with open(odd, "wb") as f, open(good, "rb") as g:
    f.write(g.read())
r = subprocess.run([REPLAY.encode(), b"--json", odd], capture_output=True)
docs = documents("odd file name", r.stdout)
check("odd file name: source", [d["source"] for d in docs if d], [odd.decode("latin-1")])
check("odd file name: escaped", b"caf\\u00e9\\u001b.txt" in r.stdout, True)

# The texts' bytes: control bytes and bytes from 0x80 as \u escapes of their Latin-1 code points.
for machine, member, raw in (
        ("control-bytes.txt", "brand", b"Rise\x1bmP6\x7fiDragon 0.18um\x9b166 MHz"),
        ("control-bytes-vendor.txt", "vendor", b"Ge\x1buin\x7fInt\x9bl"),
        ("latin1-brand.txt", "brand", bytes(range(0x80, 0xB0)))):
    out, _, _ = run(["--json", os.path.join(SOURCE, "tests", "machines", machine)])
    docs = documents(machine, out)
    check(f"{machine}: {member}", [d[member] for d in docs if d], [raw.decode("latin-1")])
    check(f"{machine}: escaped", b"\\u001b" in out or b"\\u0080" in out, True)

# --help names the mode.
out, _, status = run(["--help"])
check("--help", (status, b"pyxite-replay [--cpu N] --json [FILE...]\n" in out,
                 b"  --json [FILE...]  " in out), (0, True, True))

# docs/json.md's example is the document of the machine it names.
with open(os.path.join(SOURCE, "docs", "json.md")) as f:
    example = json.loads(re.search(r"```json\n(.*?)```", f.read(), re.S)[1])
out, _, _ = run(["--json", os.path.join(SOURCE, example["source"])])
docs = documents("json.md's machine", out)
if docs and docs[0]:
    docs[0]["source"] = example["source"]
    check("json.md's example", docs[0], example)

shutil.rmtree(work)
if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"json documents: {len(MACHINES)} machines checked")
