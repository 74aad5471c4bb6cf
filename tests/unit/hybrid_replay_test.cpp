// pyxite-replay on a hybrid: --kinds lists its kinds, and --cpu N runs the program as CPU N
// sees it, its own leaves only.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "machine_text.h"
#include "replay.h"

namespace {

const std::string HYBRID = test_path("machines/hybrid-2p4e2lp.txt");

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(KindsMode, OneLineAKind) {
    const replay_result r = replay_args({"--kinds", HYBRID});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "kind 0: CPUs 0-3 (4), core type 0x40 (Core)\n"
              "kind 1: CPUs 4-7 (4), core type 0x20 (Atom); differs from kind 0 in leaves 0x4 0xB "
              "0x1A 0x80000006\n"
              "kind 2: CPUs 8,9 (2), core type 0x20 (Atom); differs from kind 0 in leaves 0x4 0xB "
              "0x1A\n");
    // A processor without leaf 0x1A and of one CPU: no core type.
    const replay_result one = replay_args({"--kinds", test_path("machines/intel-p3-no-ext.txt")});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, "kind 0: CPUs 0 (1)\n");
}

TEST(KindsMode, AMachineThatCannotBeReadEndsWithStatus2) {
    struct row {
        std::string text;
        const char* error;  // after "pyxite-replay: FILE:"
    };
    const row rows[] = {
        {"0x1 0x0: eax=1\n", "1: malformed leaf line"},
        {"CPU 1:\nCPU 1:\n", "2: second header for CPU 1"},
    };
    for (const row& r : rows) {
        const std::string path = new_temp_file();
        std::ofstream(path, std::ios::binary) << r.text;
        const replay_result got = replay_args({"--kinds", path});
        std::remove(path.c_str());
        EXPECT_EQ(got.status, 2) << r.text;
        EXPECT_EQ(got.out, "") << r.text;
        EXPECT_EQ(got.err.rfind("pyxite-replay: " + path + ":" + r.error, 0), 0U) << got.err;
    }
    const replay_result missing = replay_args({"--kinds", HYBRID + ".none"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err.rfind("pyxite-replay: " + HYBRID + ".none:0: cannot open", 0), 0U);
}

// The lines of the safe-mode report that tell one CPU from another.
struct cpu_view {
    std::string cores;  // the cores and L1 line
    std::string l2;
    std::string l3;  // "" where the line starts with the next figure
    std::string apic;
};

cpu_view view_of(const std::string& out) {
    cpu_view v;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("CPU cores: ", 0) == 0) v.cores = line;
        if (line.rfind("CPU L2 cache", 0) == 0) v.l2 = line;
        if (line.rfind("L3 cache", 0) == 0) v.l3 = line.substr(0, line.find(", IA64"));
        const size_t apic = line.find("APIC ID = ");
        if (apic != std::string::npos) v.apic = line.substr(apic, line.find(',', apic) - apic);
    }
    return v;
}

TEST(RunAsCpu, TheReportIsThatCpusOwn) {
    struct row {
        std::vector<std::string> options;
        cpu_view want;
    };
    const cpu_view p_core = {"CPU cores: 5/10; L1 cache = 80kB, 12-way",
                             "CPU L2 cache = 2048kB, 16-way", "L3 cache = 24576kB, 12-way",
                             "APIC ID = 0"};
    const row rows[] = {
        {{}, p_core},
        {{"--cpu", "0"}, p_core},
        {{"--cpu", "3"}, {p_core.cores, p_core.l2, p_core.l3, "APIC ID = 9"}},
        {{"--cpu", "4"},
         {"CPU cores: 10; L1 cache = 96kB, 8-way", "CPU L2 cache = 4096kB, 16-way",
          "L3 cache = 24576kB, 12-way", "APIC ID = 16"}},
        // A low-power core: its section ends leaf 4 after its L2, so it has no L3 although
        // CPU 0 has one.
        {{"--cpu=9"},
         {"CPU cores: 10; L1 cache = 96kB, 8-way", "CPU L2 cache = 2048kB, 16-way", "",
          "APIC ID = 66"}},
    };
    for (const row& r : rows) {
        std::vector<std::string> args = r.options;
        args.push_back(HYBRID);
        args.push_back("/s");
        const replay_result got = replay_args(args);
        const std::string label = r.options.empty() ? "no --cpu" : r.options.back();
        EXPECT_EQ(got.status, 0) << label;
        EXPECT_EQ(got.err, "") << label;
        const cpu_view v = view_of(got.out);
        EXPECT_EQ(v.cores, r.want.cores) << label;
        EXPECT_EQ(v.l2, r.want.l2) << label;
        EXPECT_EQ(v.l3, r.want.l3) << label;
        EXPECT_EQ(v.apic, r.want.apic) << label;
    }
}

// The first pin, the MSR commands and the thermal loop start on N: the program's CPU 0 is
// CPU N, and CPU N is CPU 0.
TEST(RunAsCpu, MsrCommandsAndTheThermalLoopStartThere) {
    const replay_result read = replay_args({"--cpu", "4", HYBRID, "rdmsr:19C"});
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(lines_with(read.out, "MSR ["),
              std::vector<std::string>{"MSR [0000019Ch] = 0000000088300000h"});
    const replay_result full = replay_args({"--cpu", "4", HYBRID});
    EXPECT_EQ(lines_with(full.out, "DTS Tjmax").size(), 1U);
    EXPECT_NE(full.out.find("Tj[0] = 52C, Tj[1] = 61C, Tj[2] = 62C, Tj[3] = 63C, Tj[4] = 60C, "),
              std::string::npos)
        << full.out;
    // Trace lines name the CPUs as the program sees them.
    const replay_result traced = replay(file_text(HYBRID) + "trace\n", {"rdmsr:19C"});
    EXPECT_NE(traced.err.find("pin 0\nrdmsr cpu=0 0x0000019C -> 0x0000000088280000\n"),
              std::string::npos)
        << traced.err;
}

// The first CPU, which stands in for CPUs without lines, stays the file's: CPU 2 reads CPU
// 0's sensor whichever CPU the run is as.
TEST(RunAsCpu, TheFirstCpuStaysTheFilesOwn) {
    const std::string leaves =
        leaf0(6) + leaf(0x1, 0, 0x000306A9, 0x00030800, 0, 0x10000020) +  // MSR, multi-threading
        leaf(0x4, 0, 0x08000000, 0, 0, 0) +                               // 3 cores
        leaf(0x6, 0, 1, 0, 0, 0);                                         // thermal sensor
    const std::string path = new_temp_file();
    std::ofstream(path, std::ios::binary) << "CPU 0:\n" + leaves + "msr 0x19C = 0x88280000\n" +
                                                 "CPU 1:\n" + leaves +
                                                 "msr 0x19C = 0x88300000\nCPU 2:\n";
    const replay_result plain = replay_args({path});
    const replay_result as_1 = replay_args({"--cpu", "1", path});
    std::remove(path.c_str());
    EXPECT_EQ(lines_with(plain.out, "DTS Tjmax"),
              std::vector<std::string>{"DTS Tjmax = 100C, core(s): Tj[0] = 60C, Tj[1] = 52C, "
                                       "Tj[2] = 60C"});
    EXPECT_EQ(lines_with(as_1.out, "DTS Tjmax"),
              std::vector<std::string>{"DTS Tjmax = 100C, core(s): Tj[0] = 52C, Tj[1] = 60C, "
                                       "Tj[2] = 60C"});
}

TEST(RunAsCpu, ACpuTheFileDoesNotHoldIsRefused) {
    struct row {
        std::string machine;
        const char* cpu;
        std::string error;
    };
    const std::string cpuset = test_path("machines/cpuset-without-cpu0.txt");
    const std::string p3 = test_path("machines/intel-p3-no-ext.txt");
    const row rows[] = {
        {HYBRID, "10", HYBRID + " has no CPU 10: it holds CPUs 0-9"},
        {cpuset, "0", cpuset + " has no CPU 0: it holds CPUs 5,6"},
        {p3, "2147483647", p3 + " has no CPU 2147483647: it holds CPUs 0"},
    };
    for (const row& r : rows) {
        const replay_result got = replay_args({"--cpu", r.cpu, r.machine, "/s"});
        EXPECT_EQ(got.status, 2) << r.cpu;
        EXPECT_EQ(got.out, "") << r.cpu;
        EXPECT_EQ(got.err, "pyxite-replay: " + r.error + "\n");
    }
    // A recording without CPU 0 whose CPU 6 holds only what differs from CPU 5 (no leaf 0):
    // CPU 6 runs as CPU 0, and CPU 5, the first CPU, still answers for the rest.
    const replay_result six = replay_args({"--cpu", "6", cpuset, "/s"});
    EXPECT_EQ(six.status, 0);
    EXPECT_EQ(lines_with(six.out, "APIC ID = ").size(), 1U);
    EXPECT_NE(six.out.find("APIC ID = 6,"), std::string::npos);
}

TEST(KindsMode, HelpNamesTheOptionsAndTheDirectories) {
    const replay_result r = replay_args({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* fragment :
         {"pyxite-replay --kinds [FILE|-]\n", "pyxite-replay --cpu N MACHINE [ARG...]\n",
          "  --kinds [FILE|-]  ", "  --cpu N, --cpu=N  ", "hwloc-gather-cpuid's per-CPU files"})
        EXPECT_NE(r.out.find(fragment), std::string::npos) << fragment;
}

}  // namespace
