// pyxite-replay --rdmsr on recordings: one line per distinct value with its CPUs, the
// registers in the order given, a CPU without a value named on stderr while the others are
// printed, and the verdict in the exit status (0 agree, 1 differ, 4 a CPU not read).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "replay.h"

namespace {

const std::string differs = test_path("machines/msr-e2-one-core-differs.txt");
const std::string no_msrs = test_path("machines/features-desktop-avx2.txt");  // CPUID only

std::string not_read(const char* index, int cpu) {
    return std::string("pyxite-replay: cannot read MSR ") + index + " on CPU " +
           std::to_string(cpu) + ": no msr line for it in the recording\n";
}

TEST(RdmsrMode, ARecordingsRegistersGroupedByValue) {
    const std::string lists =
        "pyxite-replay: --rdmsr: 'E2,xyz' is not a list of MSR indices (hexadecimal, below "
        "2^32, separated by commas)\n";
    std::string none_has_it;
    for (int cpu = 0; cpu < 8; ++cpu) none_has_it += not_read("0x5A5A5A5A", cpu);
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;  // all of standard error; without a line end, how it begins
    } rows[] = {
        {{"--rdmsr", "3A", differs}, 0, "MSR 0x0000003A CPUs 0-7: 0x0000000000000005\n", ""},
        // CPU 2 lacks the lock bit: two lines, the value of CPU 0 first.
        {{"--rdmsr", "0xe2", differs},
         1,
         "MSR 0x000000E2 CPUs 0,1,3-7: 0x0000000074008008\n"
         "MSR 0x000000E2 CPUs 2: 0x0000000074000008\n",
         ""},
        {{"--rdmsr=1B", differs},
         1,
         "MSR 0x0000001B CPUs 0: 0x00000000FEE00900\n"
         "MSR 0x0000001B CPUs 1-7: 0x00000000FEE00800\n",
         ""},
        // CPU 7 has no value: named, the others printed, status 4.
        {{"--rdmsr", "8B", differs},
         4,
         "MSR 0x0000008B CPUs 0-6: 0x000000F400000000\n",
         not_read("0x8B", 7)},
        // Several registers in the order given; a CPU not read wins over a difference.
        {{"--rdmsr", "3A,E2,10", differs},
         1,
         "MSR 0x0000003A CPUs 0-7: 0x0000000000000005\n"
         "MSR 0x000000E2 CPUs 0,1,3-7: 0x0000000074008008\n"
         "MSR 0x000000E2 CPUs 2: 0x0000000074000008\n"
         "MSR 0x00000010 CPUs 0-7: 0x0000000000001000\n",
         ""},
        {{"--rdmsr", "8B,E2", differs},
         4,
         "MSR 0x0000008B CPUs 0-6: 0x000000F400000000\n"
         "MSR 0x000000E2 CPUs 0,1,3-7: 0x0000000074008008\n"
         "MSR 0x000000E2 CPUs 2: 0x0000000074000008\n",
         not_read("0x8B", 7)},
        {{"--rdmsr", "3A,5A5A5A5A", differs},
         4,
         "MSR 0x0000003A CPUs 0-7: 0x0000000000000005\n",
         none_has_it},
        // A bad INDEX: nothing is read.
        {{"--rdmsr", "E2,xyz", differs}, 2, "", lists},
        {{"--rdmsr", "E2", differs, "more.txt"},
         2,
         "",
         "pyxite-replay: --rdmsr takes one FILE at most\nusage: "},
        // A recording without msr lines: one line, not one for each CPU.
        {{"--rdmsr", "E2", no_msrs},
         4,
         "",
         "pyxite-replay: " + no_msrs +
             " has no msr lines (recorded without MSR access, or CPUID only): no MSR was read\n"},
        {{"--rdmsr", "E2", "no-such-file.txt"}, 2, "", "pyxite-replay: no-such-file.txt:0: "},
    };
    for (const auto& r : rows) {
        const replay_result result = run_child(PYXITE_REPLAY, r.args);
        const std::string name = r.args[0] + " " + r.args[1];
        EXPECT_EQ(result.status, r.status) << name << "\n" << result.err;
        EXPECT_EQ(result.out, r.out) << name;
        if (r.err.empty() || r.err.back() == '\n')
            EXPECT_EQ(result.err, r.err) << name;
        else
            EXPECT_EQ(result.err.rfind(r.err, 0), 0u) << name << "\n" << result.err;
    }
}

}  // namespace
