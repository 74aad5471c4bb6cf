// One MSR over a machine's CPUs: grouped by value, the line --rdmsr prints for each group,
// and what a recording holds of a register.
#include "survey/msr_values.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "parsed_machine.h"
#include "replay/machine_file.h"

namespace {

// A group's CPUs as a list of their own.
std::vector<uint32_t> cpus_of(const msr_grouping& grouping, const msr_value_group& group) {
    const auto first = grouping.cpus.begin() + static_cast<std::ptrdiff_t>(group.first);
    return std::vector<uint32_t>(first, first + static_cast<std::ptrdiff_t>(group.count));
}

struct expected_group {
    uint64_t value;
    std::vector<uint32_t> cpus;
};

TEST(MsrValues, GroupedByValueInTheOrderOfTheirLowestCpu) {
    struct row {
        const char* name;
        std::vector<cpu_msr_value> values;
        std::vector<expected_group> groups;
    };
    const uint64_t locked = 0x74008008;  // MSR 0xE2 with CFG Lock (bit 15) set
    const uint64_t open = 0x74000008;
    const row rows[] = {
        {"none", {}, {}},
        {"agree", {{0, locked}, {1, locked}, {2, locked}}, {{locked, {0, 1, 2}}}},
        {"one CPU differs",
         {{0, locked}, {1, locked}, {2, open}, {3, locked}},
         {{locked, {0, 1, 3}}, {open, {2}}}},
        // CPU 0 differs: its value comes first all the same.
        {"the first CPU differs",
         {{0, open}, {1, locked}, {2, locked}},
         {{open, {0}}, {locked, {1, 2}}}},
        // Given in any order, the CPUs come out ascending.
        {"out of order", {{7, 1}, {2, 2}, {5, 1}, {0, 2}}, {{2, {0, 2}}, {1, {5, 7}}}},
        {"every CPU its own", {{0, 10}, {1, 11}, {2, 12}}, {{10, {0}}, {11, {1}}, {12, {2}}}},
        // The values' order is not the groups': the lowest CPU of each decides.
        {"values against CPUs",
         {{0, 30}, {1, 20}, {2, 10}, {3, 20}, {4, 30}},
         {{30, {0, 4}}, {20, {1, 3}}, {10, {2}}}},
        {"zero is a value", {{0, 0}, {1, ~0ULL}, {2, 0}}, {{0, {0, 2}}, {~0ULL, {1}}}},
    };
    for (const row& r : rows) {
        const msr_grouping grouping = group_msr_values(r.values);
        ASSERT_EQ(grouping.groups.size(), r.groups.size()) << r.name;
        for (size_t i = 0; i < r.groups.size(); ++i) {
            EXPECT_EQ(grouping.groups[i].value, r.groups[i].value) << r.name << " group " << i;
            EXPECT_EQ(cpus_of(grouping, grouping.groups[i]), r.groups[i].cpus)
                << r.name << " group " << i;
        }
    }
}

TEST(MsrValues, OneLineForEachGroup) {
    struct row {
        uint32_t index;
        expected_group group;
        const char* line;
    };
    const row rows[] = {
        {0xE2,
         {0x74008008, {0, 1, 2, 3, 4, 5, 6, 7}},
         "MSR 0x000000E2 CPUs 0-7: 0x0000000074008008\n"},
        {0xE2, {0x74008008, {0, 1, 3}}, "MSR 0x000000E2 CPUs 0,1,3: 0x0000000074008008\n"},
        {0xE2, {0x74000008, {2}}, "MSR 0x000000E2 CPUs 2: 0x0000000074000008\n"},
        {0xC0000103,
         {0xABCDEF0123456789, {0, 2, 3, 4, 1023}},
         "MSR 0xC0000103 CPUs 0,2-4,1023: 0xABCDEF0123456789\n"},
        {0xFFFFFFFF, {0, {8191}}, "MSR 0xFFFFFFFF CPUs 8191: 0x0000000000000000\n"},
    };
    for (const row& r : rows) {
        std::vector<cpu_msr_value> values;
        for (const uint32_t cpu : r.group.cpus) values.push_back(cpu_msr_value{cpu, r.group.value});
        const msr_grouping grouping = group_msr_values(values);
        ASSERT_EQ(grouping.groups.size(), 1u) << r.line;
        EXPECT_EQ(msr_group_line(r.index, grouping, grouping.groups[0]), r.line);
    }
    // A group's line holds its own CPUs, not its neighbours' in the shared array.
    const msr_grouping two = group_msr_values({{0, 7}, {1, 9}, {2, 9}, {3, 9}, {4, 7}});
    ASSERT_EQ(two.groups.size(), 2u);
    EXPECT_EQ(msr_group_line(0x10, two, two.groups[0]),
              "MSR 0x00000010 CPUs 0,4: 0x0000000000000007\n");
    EXPECT_EQ(msr_group_line(0x10, two, two.groups[1]),
              "MSR 0x00000010 CPUs 1-3: 0x0000000000000009\n");
}

TEST(MsrValues, ARecordingsValuesAreEachCpusOwnLine) {
    // CPU 1 has no line for 0xE2: unlike a replay, it does not read CPU 0's. CPU 2 has leaves
    // only, CPU 3 an empty section. A list of values gives its first: what a first read gets.
    const machine_file file = parsed(
        "CPU 0:\n"
        "0x00000000 0x00: eax=0x00000001 ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n"
        "msr 0xE2 = 0x74008008\n"
        "msr 0x10 = 5 6 7\n"
        "CPU 1:\n"
        "msr 0x10 = 9\n"
        "CPU 2:\n"
        "0x00000000 0x00: eax=0x00000001 ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n"
        "CPU 3:\n"
        "CPU 4:\n"
        "msr 0xE2 = 0x74008008\n");
    std::vector<cpu_msr_value> values;
    std::vector<uint32_t> missing;
    recorded_msr_values(file, 0xE2, values, missing);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].cpu, 0u);
    EXPECT_EQ(values[1].cpu, 4u);
    EXPECT_EQ(values[1].value, 0x74008008u);
    EXPECT_EQ(missing, (std::vector<uint32_t>{1, 2, 3}));

    recorded_msr_values(file, 0x10, values, missing);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].value, 5u);
    EXPECT_EQ(values[1].value, 9u);
    EXPECT_EQ(missing, (std::vector<uint32_t>{2, 3, 4}));

    EXPECT_TRUE(has_msr_values(file));
    EXPECT_FALSE(has_msr_values(
        parsed("0x00000000 0x00: eax=0x00000001 ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n")));
    EXPECT_FALSE(has_msr_values(parsed("no-cpuid\n")));
}

}  // namespace
