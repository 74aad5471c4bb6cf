// The kinds of a machine's CPUs: which answers count, which identifiers are masked, how the
// kinds are numbered and what they tell; and the answers they are built from, which must be
// the replay's.
#include "survey/kinds.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "machine_text.h"
#include "parsed_machine.h"
#include "replay.h"
#include "replay/machine_file.h"
#include "replay/recorded.h"
#include "survey/cpu_list.h"

namespace {

// kind lines in a short form, for comparing whole results: "0-3,10 0x40 |" or
// "4-7 0x20 | 0x4 0x1A".
std::vector<std::string> summary(const std::vector<cpu_kind>& kinds) {
    std::vector<std::string> lines;
    for (const cpu_kind& k : kinds) {
        char type[16] = "-";
        if (k.core_type >= 0)
            std::snprintf(type, sizeof type, "0x%X", static_cast<unsigned>(k.core_type));
        std::string line = cpu_list_text(k.cpus) + " " + type + " |";
        for (const uint32_t leaf : k.differs) {
            char l[16];
            std::snprintf(l, sizeof l, " 0x%X", leaf);
            line += l;
        }
        lines.push_back(line);
    }
    return lines;
}

// One logical CPU of a made-up Intel hybrid with leaf 0x1A: its APIC ID in leaf 1 and leaf
// 0xB, the caches of its core type in leaf 4, and the core type in leaf 0x1A. `l3` false
// gives the leaf 4 sub-leaf of the L3 as the processor answers without one (type 0).
struct intel_core {
    uint32_t core_type;  // leaf 0x1A EAX bits 31:24
    uint32_t l1d_ebx;    // leaf 4 sub-leaf 0 EBX: ways, partitions, line size
    uint32_t l2_ebx;     // leaf 4 sub-leaf 2
    bool l3;
};
constexpr intel_core P_CORE = {0x40, 0x02C0003F, 0x03C0003F, true};    // 48 KB L1d, 1.25 MB L2
constexpr intel_core E_CORE = {0x20, 0x01C0003F, 0x03C0003F, true};    // 32 KB L1d, 2 MB L2
constexpr intel_core LP_CORE = {0x20, 0x01C0003F, 0x03C0003F, false};  // no L3

std::string intel_cpu(uint32_t cpu, const intel_core& core) {
    std::string text = "CPU " + std::to_string(cpu) + ":\n" + leaf0(0x1A);
    text += leaf(0x1, 0, 0x000906A3, cpu << 24 | 0x00400800, 0x7FFAFBFF, 0xBFEBFBFF);
    text += leaf(0x4, 0, 0xFC004121, core.l1d_ebx, 0x3F, 0);
    text += leaf(0x4, 1, 0xFC004122, 0x01C0003F, 0x3F, 0);
    text += leaf(0x4, 2, 0xFC01C143, core.l2_ebx, core.core_type == 0x40 ? 0x7FF : 0xFFF, 0);
    text += core.l3 ? leaf(0x4, 3, 0xFC1FC163, 0x02C0003F, 0x7FFF, 4) : leaf(0x4, 3, 0, 0, 0, 0);
    text += leaf(0xB, 0, 1, 2, 0x100, cpu);
    text += leaf(0xB, 1, 7, 16, 0x201, cpu);
    text += leaf(0x1A, 0, core.core_type << 24 | 0x1, 0, 0, 0);
    return text;
}

TEST(Kinds, AHybridWithALowPowerIslandHasThreeKinds) {
    std::string text;
    for (uint32_t cpu = 0; cpu < 4; ++cpu) text += intel_cpu(cpu, P_CORE);
    for (uint32_t cpu = 4; cpu < 8; ++cpu) text += intel_cpu(cpu, E_CORE);
    for (uint32_t cpu = 8; cpu < 10; ++cpu) text += intel_cpu(cpu, LP_CORE);
    text += "CPU 10:\n";  // no lines: answers as the first CPU
    const std::vector<std::string> expected = {
        "0-3,10 0x40 |",
        "4-7 0x20 | 0x4 0x1A",
        "8,9 0x20 | 0x4 0x1A",
    };
    EXPECT_EQ(summary(machine_kinds(parsed(text))), expected);
}

// A made-up AMD of two core complexes with 3D cache on one: the same cores, an L3 of 96 MB
// on CPUs 0-5 and 12-17 and of 32 MB on the others, the second complex's APIC IDs from 16 on.
std::string amd_cpu(uint32_t cpu) {
    const bool stacked = cpu % 12 < 6;
    const uint32_t core = cpu % 12;
    const uint32_t apic = (core < 6 ? core : core + 2) * 2 + cpu / 12;
    std::string text = "CPU " + std::to_string(cpu) + ":\n" + leaf0(0x10, AMD_VENDOR);
    text += leaf(0x1, 0, 0x00A60F12, apic << 24 | 0x00180800, 0x7EF8320B, 0x178BFBFF);
    text += leaf(0x80000000, 0, 0x80000028, 0x68747541, 0x444D4163, 0x69746E65);
    text += leaf(0x8000001D, 3, 0x0003C163, 0x03C0003F, stacked ? 0x0001FFFF : 0x00007FFF, 1);
    text += leaf(0x8000001E, 0, apic, 0x00000100 | core, 0x00000000 | (cpu / 12), 0);
    text += leaf(0x80000026, 0, 0, 0, 0x100, apic);
    return text;
}

TEST(Kinds, CoreComplexesWithOtherL3SizesAreTwoKindsInRanges) {
    std::string text;
    for (uint32_t cpu = 0; cpu < 24; ++cpu) text += amd_cpu(cpu);
    const std::vector<std::string> expected = {
        "0-5,12-17 - |",
        "6-11,18-23 - | 0x8000001D",
    };
    EXPECT_EQ(summary(machine_kinds(parsed(text))), expected);
}

// Two CPUs whose sections are equal but for the line of CPU 1 that a row gives: whether that
// line makes a second kind, and in which leaf it differs.
TEST(Kinds, MaskedIdentifiersAndLeavesBeyondTheMaximumMakeNoKind) {
    const std::string base =
        leaf0(0x16) +                                 //
        leaf(0x1, 0, 0x000906EA, 0x00100800, 0, 0) +  //
        leaf(0x2, 0, 0x00FEFF01, 0xF0, 0, 0) +        //
        leaf(0x4, 0, 0x1C004121, 0x01C0003F, 0x3F, 0) + leaf(0xB, 1, 4, 8, 0x201, 0) +
        leaf(0x80000000, 0, 0x80000008, 0, 0, 0) + leaf(0xC0000000, 0, 0xC0000004, 0, 0, 0);
    struct row {
        std::string cpu1_line;
        const char* differs;  // "" for one kind
    };
    const row rows[] = {
        {leaf(0x1, 0, 0x000906EA, 0x07100800, 0, 0), ""},          // initial APIC ID
        {leaf(0x1, 0, 0x000906EA, 0x00200800, 0, 0), "0x1"},       // logical CPU count
        {leaf(0x3, 0, 0, 0, 0x12345678, 0x9ABCDEF0), ""},          // serial number
        {leaf(0x6, 0, 0, 0, 0, 0x00030000), ""},                   // feedback table row
        {leaf(0x6, 0, 0, 0, 0, 0x00000003), "0x6"},                // feedback capabilities
        {leaf(0xB, 1, 4, 8, 0x201, 5), ""},                        // x2APIC ID
        {leaf(0xB, 1, 4, 6, 0x201, 5), "0xB"},                     // another count
        {leaf(0x2, 0, 0x00FEFF01, 0xF1, 0, 0), "0x2"},             // another TLB
        {leaf(0x4, 1, 0x1C004122, 0x01C0003F, 0x3F, 0), "0x4"},    // a sub-leaf CPU 0 lacks
        {leaf(0x4, 1, 0, 0, 0, 0), ""},                            // as CPU 0 answers it
        {leaf(0x17, 0, 1, 2, 3, 4), ""},                           // above the maximum
        {leaf(0x1F, 0, 1, 2, 0x100, 3), ""},                       // the same
        {leaf(0x80000008, 0, 0x3027, 0, 0, 0), "0x80000008"},      // the extended maximum
        {leaf(0x80000009, 0, 1, 0, 0, 0), ""},                     // above it
        {leaf(0x8FFFFFFF, 0, 1, 2, 3, 4), ""},                     // in no range
        {leaf(0x40000000, 0, 0x40000001, 1, 2, 3), ""},            // the hypervisor's
        {leaf(0x400000FF, 0, 1, 0, 0, 0), ""},                     //
        {leaf(0xC0000004, 0, 0x1234, 0x5678, 0, 0), ""},           // sensor readings
        {leaf(0xC0000001, 0, 0, 0, 0, 0x000000C0), "0xC0000001"},  // Centaur features
        {leaf(0xC0000005, 0, 1, 0, 0, 0), ""},                     // above that range's maximum
    };
    for (const row& r : rows) {
        const std::string text = "CPU 0:\n" + base + "CPU 1:\n" + r.cpu1_line;
        const std::vector<cpu_kind> kinds = machine_kinds(parsed(text));
        const std::vector<std::string> got = summary(kinds);
        if (r.differs[0] == '\0') {
            EXPECT_EQ(got, std::vector<std::string>{"0,1 - |"}) << r.cpu1_line;
        } else {
            EXPECT_EQ(got, (std::vector<std::string>{"0 - |", std::string("1 - | ") + r.differs}))
                << r.cpu1_line;
        }
    }
}

// The same rows with whole sections: CPU 1 holds every line of CPU 0, the row's in place of
// its own, and CPU 2 is CPU 1 again, then CPU 0 again. CPUs alike line for line are grouped
// without their answers being built; the kinds must be the same as when they are.
TEST(Kinds, WholeSectionsAlikeLineForLineAndNeighboursOfAnotherKind) {
    const std::string base = leaf0(0x16) + leaf(0x1, 0, 0x000906EA, 0x00100800, 0, 0) +
                             leaf(0x6, 0, 0, 0, 0, 0x00010000) + leaf(0xB, 1, 4, 8, 0x201, 0) +
                             leaf(0x17, 0, 0, 0, 0, 0) + leaf(0x40000000, 0, 0x40000001, 0, 0, 0) +
                             leaf(0x80000000, 0, 0x80000008, 0, 0, 0);
    struct row {
        std::string line;  // replaces CPU 0's line of the same leaf and sub-leaf
        bool one_kind;
    };
    const row rows[] = {
        {leaf(0x1, 0, 0x000906EA, 0x07100800, 0, 0), true},   // initial APIC ID
        {leaf(0x1, 0, 0x000906EA, 0x00200800, 0, 0), false},  // logical CPU count
        {leaf(0x6, 0, 0, 0, 0, 0x00070000), true},            // feedback table row
        {leaf(0x6, 0, 0, 0, 0, 0x00010001), false},           // feedback capabilities
        {leaf(0xB, 1, 4, 8, 0x201, 9), true},                 // x2APIC ID
        {leaf(0x17, 0, 1, 2, 3, 4), true},                    // above the maximum
        {leaf(0x40000000, 0, 0x40000001, 7, 7, 7), true},     // the hypervisor's
        {leaf(0x80000000, 0, 0x80000007, 0, 0, 0), false},    // the extended maximum
    };
    for (const row& r : rows) {
        std::string cpu1 = base;
        const size_t at = cpu1.find(r.line.substr(0, 16));
        ASSERT_NE(at, std::string::npos) << r.line;
        cpu1.replace(at, cpu1.find('\n', at) + 1 - at, r.line);
        const std::string text =
            "CPU 0:\n" + base + "CPU 1:\n" + cpu1 + "CPU 2:\n" + cpu1 + "CPU 3:\n" + base;
        const std::vector<std::string> got = summary(machine_kinds(parsed(text)));
        if (r.one_kind) {
            EXPECT_EQ(got, std::vector<std::string>{"0-3 - |"}) << r.line;
        } else {
            ASSERT_EQ(got.size(), 2u) << r.line;
            EXPECT_EQ(got[0], "0,3 - |") << r.line;
            EXPECT_EQ(got[1].substr(0, 8), "1,2 - | ") << r.line;
        }
    }
}

TEST(Kinds, AMD8000001EMasksOnlyTheIdentifierBytes) {
    const std::string base = leaf0(0x10, AMD_VENDOR) + leaf(0x80000000, 0, 0x80000026, 0, 0, 0);
    const std::string cpu0 =
        leaf(0x8000001E, 0, 0, 0x00000100, 0x00000000, 0) + leaf(0x80000026, 0, 0, 0, 0x100, 0);
    const std::string masked =
        leaf(0x8000001E, 0, 9, 0x00000105, 0x00000003, 0) + leaf(0x80000026, 0, 0, 0, 0x100, 9);
    const std::string threads =
        leaf(0x8000001E, 0, 0, 0x00000000, 0x00000000, 0) + leaf(0x80000026, 0, 0, 0, 0x100, 0);
    EXPECT_EQ(machine_kinds(parsed("CPU 0:\n" + base + cpu0 + "CPU 1:\n" + masked)).size(), 1U);
    EXPECT_EQ(summary(machine_kinds(parsed("CPU 0:\n" + base + cpu0 + "CPU 1:\n" + threads))),
              (std::vector<std::string>{"0 - |", "1 - | 0x8000001E"}));
}

// The array dumps hold leaves 0-31 whatever the maximum: the twins' leaf 0x1A line is
// above theirs, so they tell no core type, and the dump reads as its twin.
TEST(Kinds, ALeaf1ALineAboveTheMaximumGivesNoCoreType) {
    for (const char* name : {"foreign-array-twin.txt", "foreign-array-celeron-twin.txt",
                             "foreign-array.txt", "foreign-array-celeron.txt"}) {
        const machine_file file = read_test_file(name);
        ASSERT_NE(recorded_cpuid(file, 0, 0x1A, 0).eax, 0U) << name;
        const std::vector<cpu_kind> kinds = machine_kinds(file);
        ASSERT_EQ(kinds.size(), 1U) << name;
        EXPECT_EQ(kinds[0].core_type, -1) << name;
        EXPECT_EQ(kinds[0].cpus.size(), file.cpus.size()) << name;
    }
}

TEST(Kinds, AFileOfOneCpuOrNoneHasOneKind) {
    EXPECT_EQ(summary(machine_kinds(parsed(""))), std::vector<std::string>{"0 - |"});
    EXPECT_EQ(summary(machine_kinds(parsed("no-cpuid\n"))), std::vector<std::string>{"0 - |"});
    EXPECT_EQ(summary(machine_kinds(parsed(intel_cpu(3, E_CORE)))),
              std::vector<std::string>{"3 0x20 |"});
    // Leaf 0x1A within the maximum on a processor that is no hybrid: type 0, by number.
    EXPECT_EQ(summary(machine_kinds(parsed(leaf0(0x1A)))), std::vector<std::string>{"0 0x0 |"});
}

// recorded_cpuid answers exactly as the recorded machine does on every CPU, including CPUs
// without lines of their own and a file whose first CPU is not CPU 0.
TEST(Kinds, RecordedCpuidAnswersAsTheReplay) {
    std::string hybrid;
    for (uint32_t cpu = 0; cpu < 2; ++cpu) hybrid += intel_cpu(cpu, P_CORE);
    hybrid += "CPU 2:\n" + leaf(0x1A, 0, 0x20000001, 0, 0, 0) + "CPU 4:\nmsr 0x10 = 1\n";
    const machine_file files[] = {
        parsed(hybrid),
        read_test_file("cpuset-without-cpu0.txt"),
        read_test_file("foreign-list-amd-twin.txt"),
    };
    for (const machine_file& file : files) {
        std::set<uint64_t> keys = {leaf_key(0x12345, 7)};
        for (const auto& cpu : file.cpus)
            for (const auto& entry : cpu.second.leaves) keys.insert(entry.first);
        recorded_machine machine{machine_file(file)};
        for (uint32_t cpu = 0; cpu < 8; ++cpu) {
            machine.pin_to_cpu(static_cast<int32_t>(cpu));
            for (const uint64_t key : keys) {
                const auto leaf = static_cast<uint32_t>(key >> 32);
                const auto sub = static_cast<uint32_t>(key);
                const cpuid_regs want = machine.cpuid(leaf, sub, 0, 0);
                const cpuid_regs got = recorded_cpuid(file, cpu, leaf, sub);
                EXPECT_TRUE(want.eax == got.eax && want.ebx == got.ebx && want.ecx == got.ecx &&
                            want.edx == got.edx)
                    << "CPU " << cpu << " leaf " << std::hex << leaf << " sub " << sub;
            }
        }
    }
}

}  // namespace
