// pyxite-replay's command line as the parser reads it: the modes, their values and the
// options that do not go together.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/replay_options.h"
#include "survey/cpu_list.h"

namespace {

// Builds an argc and argv as main receives them: the program name goes in front, so the first
// argument has index 1, and a null pointer that argc does not count ends the array.
replay_options parse(std::vector<std::string> args) {
    args.insert(args.begin(), "pyxite-replay");
    // Static storage keeps the strings and the pointer array alive after the return, so pointers
    // into argv that the result may hold stay usable until the next call of parse replaces them.
    static std::vector<std::string> kept;
    kept = args;
    static std::vector<char*> argv;
    argv.clear();
    // The pointers go into the buffers of kept, so they are taken only once kept has its final
    // contents.
    for (std::string& a : kept) argv.push_back(a.data());
    argv.push_back(nullptr);
    return parse_replay_options(static_cast<int>(kept.size()), argv.data());
}

TEST(ReplayCommandLine, ModesTheirValuesAndOperands) {
    struct row {
        std::vector<std::string> args;
        replay_command command;
        // Index into argv, program name included: in `--cpu 16 m.txt /s` the words have indices 1
        // to 4 and m.txt is 3. Where no operand follows, as after `--kinds` alone, it equals argc,
        // here 2.
        int first_operand;
        // -1 where the row gives no --cpu; 2147483647 is the largest number accepted, the top of
        // int32_t.
        int32_t cpu;
        // Read as hexadecimal with or without 0x and kept in the order given: `0xE2,1b` gives
        // 0xE2, 0x1B.
        std::vector<uint32_t> msrs;
        // 0 where no level is given, as in `--level a b`; v3 gives 3 and x86-64-v1 gives 1.
        int level;
    };
    const row rows[] = {
        {{"m.txt", "/s"}, replay_command::MACHINE, 1, -1, {}, 0},
        {{"--", "-m.txt"}, replay_command::MACHINE, 2, -1, {}, 0},
        {{"--cpu", "16", "m.txt", "/s"}, replay_command::MACHINE, 3, 16, {}, 0},
        {{"--cpu=2147483647", "m.txt"}, replay_command::MACHINE, 2, 2147483647, {}, 0},
        {{"--kinds"}, replay_command::KINDS, 2, -1, {}, 0},
        {{"--kinds", "m.txt"}, replay_command::KINDS, 2, -1, {}, 0},
        {{"--rdmsr", "0xE2,1b", "m.txt"}, replay_command::RDMSR, 3, -1, {0xE2, 0x1B}, 0},
        {{"--rdmsr=FFFFFFFF"}, replay_command::RDMSR, 2, -1, {0xFFFFFFFF}, 0},
        {{"--level", "a", "b"}, replay_command::LEVEL, 2, -1, {}, 0},
        {{"--level=v3", "a"}, replay_command::LEVEL, 2, -1, {}, 3},
        {{"--level=x86-64-v1"}, replay_command::LEVEL, 2, -1, {}, 1},
        {{"--compare", "a"}, replay_command::COMPARE, 2, -1, {}, 0},
        {{"--compare", "a", "b"}, replay_command::COMPARE, 2, -1, {}, 0},
        {{"--baseline", "a", "b", "c"}, replay_command::BASELINE, 2, -1, {}, 0},
        {{"--json", "--cpu", "3", "a"}, replay_command::JSON, 4, 3, {}, 0},
        {{"--msr", "E2", "--record", "f.txt"}, replay_command::RECORD, 5, -1, {0xE2}, 0},
        {{"--msr=1B,E2", "--record=f.txt"}, replay_command::RECORD, 3, -1, {0x1B, 0xE2}, 0},
    };
    for (const row& r : rows) {
        const replay_options o = parse(r.args);
        // Names the row in a failure by its first two words; args[0] needs each row to have at
        // least one argument.
        const std::string line = r.args[0] + " " + (r.args.size() > 1 ? r.args[1] : "");
        EXPECT_EQ(o.error, "") << line;
        EXPECT_EQ(o.command, r.command) << line;
        EXPECT_EQ(o.first_operand, r.first_operand) << line;
        EXPECT_EQ(o.cpu, r.cpu) << line;
        EXPECT_EQ(o.msrs, r.msrs) << line;
        EXPECT_EQ(o.level, r.level) << line;
    }
}

// Each refused command line must give USAGE_ERROR and exactly the text of its row. Two rows stand
// one step beyond a limit: 2147483648 is one above the largest CPU number, and 100000000 read as
// hexadecimal is 2^32, one above the largest MSR index.
TEST(ReplayCommandLine, RefusedWithOneReason) {
    struct row {
        std::vector<std::string> args;
        const char* error;
    };
    const row rows[] = {
        {{"--cpu", "x", "m"}, "--cpu: 'x' is not a CPU number (decimal, below 2147483648)"},
        {{"--cpu=2147483648", "m"},
         "--cpu: '2147483648' is not a CPU number (decimal, below 2147483648)"},
        {{"--cpu", "-1", "m"}, "--cpu: '-1' is not a CPU number (decimal, below 2147483648)"},
        {{"--cpu"}, "--cpu needs a value"},
        {{"--rdmsr", "1,,2"},
         "--rdmsr: '1,,2' is not a list of MSR indices (hexadecimal, below 2^32, separated by "
         "commas)"},
        {{"--rdmsr", "100000000"},
         "--rdmsr: '100000000' is not a list of MSR indices (hexadecimal, below 2^32, separated by "
         "commas)"},
        {{"--rdmsr", "E2x"},
         "--rdmsr: 'E2x' is not a list of MSR indices (hexadecimal, below 2^32, separated by "
         "commas)"},
        {{"--rdmsr", "0x"},
         "--rdmsr: '0x' is not a list of MSR indices (hexadecimal, below 2^32, separated by "
         "commas)"},
        {{"--level=v5"}, "--level: 'v5' is not a level (v1 to v4, or x86-64-v1 to x86-64-v4)"},
        {{"--level="}, "--level: '' is not a level (v1 to v4, or x86-64-v1 to x86-64-v4)"},
        {{"--kinds=1"}, "--kinds takes no value"},
        {{"--kinds", "--json"}, "--kinds and --json do not go together"},
        {{"--json", "--record"}, "--json and --record do not go together"},
        {{"--cpu", "1", "--kinds"}, "--cpu and --kinds do not go together"},
        {{"--cpu", "1", "--record"}, "--cpu and --record do not go together"},
        {{"--msr", "E2", "a.txt"}, "--msr goes with --record only"},
        {{"--kinds", "a", "b"}, "--kinds takes one FILE at most"},
        {{"--rdmsr", "E2", "a", "b"}, "--rdmsr takes one FILE at most"},
        {{"--compare"}, "--compare takes A and B, or A alone to compare it with this machine"},
        {{"--compare", "a", "b", "c"},
         "--compare takes A and B, or A alone to compare it with this machine"},
        {{"--no-such-option"},
         "unknown option '--no-such-option' (pyxite-replay --help lists them)"},
    };
    for (const row& r : rows) {
        const replay_options o = parse(r.args);
        EXPECT_EQ(o.command, replay_command::USAGE_ERROR) << r.error;
        EXPECT_EQ(o.error, r.error);
    }
}

// Three or more consecutive numbers become first-last, while two stay separate: 0,1,2,5 gives
// 0-2,5 but 0,1 stays 0,1. The last row ends at the largest uint32_t, where adding 1 to look for a
// successor would wrap to 0.
TEST(CpuList, RunsBecomeRanges) {
    struct row {
        std::vector<uint32_t> cpus;
        const char* text;
    };
    const row rows[] = {
        {{}, ""},
        {{0}, "0"},
        {{0, 1}, "0,1"},
        {{0, 1, 3}, "0,1,3"},
        {{0, 1, 2, 5}, "0-2,5"},
        {{0, 1, 2, 3, 4, 5, 12, 13, 14, 15, 16, 17}, "0-5,12-17"},
        {{2, 4, 6}, "2,4,6"},
        {{4294967293u, 4294967294u, 4294967295u}, "4294967293-4294967295"},
    };
    for (const row& r : rows) EXPECT_EQ(cpu_list_text(r.cpus), r.text);
}

}  // namespace
