// The recorded-machine reader: what it accepts, what it refuses and how it says so,
// and how the recorded machine answers.
#include "replay/machine_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "parsed_machine.h"
#include "replay.h"
#include "replay/hex_pairs.h"
#include "replay/recorded.h"
#include "state/hex_digit.h"

namespace {

// One input that must fail, shared by the MSR test and the general table of refusals. The line is
// counted from 1 over the whole text handed to the parser, so a test that puts its own line in
// front of the text shifts the number by one. The reason is looked for inside the full message,
// which leaves the wording around the fragment free to change.
struct refused_case {
    const char* text;
    unsigned line;
    const char* reason;  // a fragment of the reason
};

// msr lines after the form is settled, where the one-value line takes the short path: every
// spelling reads as the statement reader reads it, an index given twice is refused on the
// second line, whichever path read the first, and what the short path refuses still reads.
TEST(MachineFile, MsrLinesReadTheSameOnEitherPath) {
    const std::string leaf = "0x0 0x0: eax=0 ebx=0 ecx=0 edx=0\n";
    struct msr_case {
        // One or more msr lines without the final line end, which the loop adds.
        const char* lines;
        // The index by value: 416 in decimal and 0x1A0 must both land on the same register.
        uint32_t index;
        // The whole list expected for the register, in the order written. A line with one value
        // and a line with several are both read back as a list.
        std::vector<uint64_t> values;
    };
    // clang-format off
    const msr_case read[] = {
        {"msr 0x1A0 = 0x0000000000850089",        0x1A0, {0x850089}},
        {"msr 0x1a0=0x850089   # a comment",      0x1A0, {0x850089}},
        {"  msr\t416\t=\t8716425\r",             0x1A0, {0x850089}},
        {"msr 0XCE = 0xFFFFFFFFFFFFFFFF",         0xCE,  {~0ULL}},
        {"msr 0xFFFFFFFF = 18446744073709551615", 0xFFFFFFFF, {~0ULL}},
        {"msr 0x10 = 1 2 0x3",                    0x10,  {1, 2, 3}},
        {"msr 0x10 = 00000000000000000000001",    0x10,  {1}},   // 23 digits: the long path
    };
    // clang-format on
    for (const msr_case& c : read) {
        // Names the input in every failure of this pass, so a failed check can be traced to its
        // row without repeating the text in each message.
        SCOPED_TRACE(c.lines);
        machine_file m;
        machine_file_error e;
        // An assertion rather than an expectation: after a refusal there may be no CPU 0 to look
        // up, and the check that follows would only hide the reason printed here.
        ASSERT_TRUE(parse_machine_text(leaf + c.lines + "\n", m, e)) << e.line << ": " << e.reason;
        EXPECT_EQ(m.cpus.at(0).msrs.values(c.index), c.values);
    }
    const refused_case refused[] = {
        {"msr 0x10 = 1\nmsr 16 = 2", 3, "second line for MSR 0x00000010 on CPU 0"},
        {"msr 0x10 = 1 2\nmsr 0x10 = 3", 3, "second line for MSR 0x00000010 on CPU 0"},
        {"msr 0x10 = 1\nmsr 0x10 = 1 2", 3, "second line for MSR 0x00000010 on CPU 0"},
        // The first line of the register among others, below and above it.
        {"msr 0x10 = 1\nmsr 0x1A0 = 2\nmsr 0x8 = 3\nmsr 0x10 = 4", 5,
         "second line for MSR 0x00000010 on CPU 0"},
        {"msr 0x100000000 = 1", 2, "too wide for MSR index"},
        {"msr 0x10 = 0x10000000000000000", 2, "too wide for MSR value"},
        {"msr 0x10 = 18446744073709551616", 2, "too wide for MSR value"},
        {"msr 0x10 =", 2, "malformed msr line"},
        {"msr 0x10 5", 2, "malformed msr line"},
        {"msr0x10 = 5", 2, "unknown statement 'msr0x10'"},
        {"msr 0x10 = 5x", 2, "malformed MSR value"},
    };
    // These texts are parsed without a closing line end, so the refused line is also the last one
    // and runs up to the end of the input.
    for (const refused_case& c : refused) {
        SCOPED_TRACE(c.text);
        // A new machine and a new error for each row, so a line number or reason left by the row
        // before cannot satisfy this one.
        machine_file m;
        machine_file_error e;
        EXPECT_FALSE(parse_machine_text(leaf + c.text, m, e));
        EXPECT_EQ(e.line, c.line);
        EXPECT_NE(e.reason.find(c.reason), std::string::npos) << e.reason;
    }
}

// A CPU's msr lines in any order: each found by its index, listed in index order, and a
// section of fewer or other registers than the one before it holds its own only.
TEST(MachineFile, MsrLinesInAnyOrderAreFoundByTheirIndex) {
    // CPU 0's indexes arrive as 0x1A0, 0xC0010015, 0x3A, 0xE2, 0x17, which makes the table take
    // entries at its end, in its middle and at its front. The two-value line among one-value lines
    // checks that moving entries about keeps each list with its own index.
    const machine_file m = parsed(
        "CPU 0:\n"
        "msr 0x1A0 = 0x850089\n"
        "msr 0xC0010015 = 0x1000011\n"
        "msr 0x3A = 5 6\n"
        "msr 0xE2 = 0x74008008\n"
        "msr 0x17 = 0\n"
        "CPU 1:\n"
        "msr 0xE2 = 0x74000008\n"
        "msr 0x10 = 1\n");
    const msr_table& cpu0 = m.cpus.at(0).msrs;
    // Walking by position shows the stored order itself, which a lookup by index would not. The
    // order is that of unsigned numbers: 0xC0010015 has its top bit set and must come last, where
    // a signed comparison would put it first.
    std::vector<uint32_t> order;
    for (size_t i = 0; i < cpu0.size(); ++i) order.push_back(cpu0[i].index);
    EXPECT_EQ(order, (std::vector<uint32_t>{0x17, 0x3A, 0xE2, 0x1A0, 0xC0010015}));
    EXPECT_EQ(cpu0.values(0x1A0), std::vector<uint64_t>{0x850089});
    EXPECT_EQ(cpu0.values(0xC0010015), std::vector<uint64_t>{0x1000011});
    EXPECT_EQ(cpu0.values(0x3A), (std::vector<uint64_t>{5, 6}));
    EXPECT_EQ(cpu0.values(0x17), std::vector<uint64_t>{0});
    // The absent indexes lie below the lowest entry (0x0 and 0x10), just above a present one
    // (0x1A1) and above the highest (0xFFFFFFFF), the places where a search over a sorted table
    // can go wrong. 0x10 is also a register of CPU 1, so it must not show up here.
    for (const uint32_t absent : {0x0u, 0x10u, 0x1A1u, 0xFFFFFFFFu}) {
        EXPECT_EQ(cpu0.count(absent), 0u) << std::hex << absent;
        EXPECT_TRUE(cpu0.values(absent).empty()) << std::hex << absent;
    }
    // CPU 1 has fewer registers than CPU 0 and shares only 0xE2 with it, with another value. The
    // missing 0x1A0 shows that the table itself does not fall back to CPU 0; that is left to
    // recorded_machine when it answers a read.
    const msr_table& cpu1 = m.cpus.at(1).msrs;
    EXPECT_EQ(cpu1.size(), 2u);
    EXPECT_EQ(cpu1.values(0xE2), std::vector<uint64_t>{0x74000008});
    EXPECT_EQ(cpu1.values(0x10), std::vector<uint64_t>{1});
    EXPECT_EQ(cpu1.count(0x1A0), 0u);
    // Tables compare by their lines, not by the order the lines were read in.
    const auto table = [](const char* lines) { return parsed(lines).cpus.at(0).msrs; };
    // The lambda returns the table by value, since a deduced return type drops the reference, so
    // the copy outlives the temporary machine it came from. The three checks take one difference
    // at a time: the order of lines alone is no difference, a shorter value list is, and so is
    // another index with the same value.
    EXPECT_EQ(table("msr 0x10 = 1 2\nmsr 0x8 = 3\n"), table("msr 0x8 = 3\nmsr 0x10 = 1 2\n"));
    EXPECT_NE(table("msr 0x10 = 1 2\nmsr 0x8 = 3\n"), table("msr 0x10 = 1\nmsr 0x8 = 3\n"));
    EXPECT_NE(table("msr 0x10 = 1\nmsr 0x8 = 3\n"), table("msr 0x10 = 1\nmsr 0x9 = 3\n"));
}

// Each text goes through the parser alone and must fail with the right line and a telling reason.
// For a repeated item the line is that of the repeat, and where the message also names the earlier
// line both numbers are checked, so a change in how lines are counted shows up here in many rows
// at once.
TEST(MachineFile, RefusesWithTheLineAndTheReason) {
    const refused_case cases[] = {
        {"bogus", 1, "unknown statement 'bogus'"},
        {"# fine\n\nMSR 0x10 = 1", 3, "unknown statement 'MSR'"},
        {"0x1 0x0: eax=1 ebx=2 ecx=3", 1, "malformed leaf line"},
        {"0x1 0x0 eax=1 ebx=2 ecx=3 edx=4", 1, "malformed leaf line"},
        {"0x1 0x0: ebx=1 eax=2 ecx=3 edx=4", 1, "expected eax="},
        {"0x1 0x0: eax=0x1g ebx=2 ecx=3 edx=4", 1, "malformed eax"},
        {"0x1 0x0: eax=0x ebx=2 ecx=3 edx=4", 1, "malformed eax"},
        {"0x1 0x0: eax=0x100000000 ebx=2 ecx=3 edx=4", 1, "too wide for eax"},
        {"0x100000000 0x0: eax=0 ebx=0 ecx=0 edx=0", 1, "too wide for leaf"},
        {"0x1 0x0: eax=0 ebx=0 ecx=0 edx=0\n0x1 0x00: eax=1 ebx=0 ecx=0 edx=0", 2,
         "second line for leaf 0x00000001 subleaf 0x00000000 on CPU 0"},
        {"CPU 1:\n0x1 0x0: eax=0 ebx=0 ecx=0 edx=0\nCPU 0:\nCPU 1:", 4,
         "second header for CPU 1 (first at line 1)"},
        {"CPU:\nCPU 0:", 2, "second header for CPU 0 (first at line 1)"},
        {"# a comment\n\nCPU 3:\nCPU 0:\nCPU 3:", 5, "second header for CPU 3 (first at line 3)"},
        {"CPU 3:\nCPU 0:\nCPU 1:\nCPU 0:", 4, "second header for CPU 0 (first at line 2)"},
        {"CPU 1:\nCPU 5:\nCPU 9:\nCPU 5:", 4, "second header for CPU 5 (first at line 2)"},
        {"CPU 2147483648:", 1, "too wide for CPU number"},
        {"CPU 99999999999999999999:", 1, "too wide for CPU number"},
        {"CPU 007:\nCPU 7:", 2, "second header for CPU 7 (first at line 1)"},
        {"CPU 5:\r\nCPU 5: \r", 2, "second header for CPU 5 (first at line 1)"},
        {"CPU 2147483647:\n\nCPU 2147483647:", 3,
         "second header for CPU 2147483647 (first at line 1)"},
        {"CPU x:", 1, "malformed CPU number"},
        {"CPU 1", 1, "malformed CPU header"},
        {"msr 0x10", 1, "malformed msr line"},
        {"msr 0x10 =", 1, "malformed msr line"},
        {"msr 0x100000000 = 1", 1, "too wide for MSR index"},
        {"msr 0x10 = 0x10000000000000000", 1, "too wide for MSR value"},
        {"msr 0x10 = 1\nmsr 16 = 2", 2, "second line for MSR 0x00000010 on CPU 0"},
        {"cyrix 0xFE = 0x100", 1, "too wide for cyrix value"},
        {"cyrix 0x100 = 1", 1, "too wide for cyrix register"},
        {"cyrix 0xFE = 1\ncyrix 254 = 2", 2, "second line for cyrix register"},
        {"tsc-mhz -100", 1, "malformed tsc-mhz"},
        {"tsc-mhz 1e3", 1, "malformed tsc-mhz"},
        {"tsc-mhz 100.", 1, "malformed tsc-mhz"},
        {"tsc-mhz", 1, "malformed tsc-mhz line"},
        {"tsc-mhz 100\ntsc-mhz 200", 2, "setting 'tsc-mhz' given twice"},
        {"tsc-start 0x10000000000000000", 1, "too wide for tsc-start"},
        {"platform 0x100000000", 1, "too wide for platform"},
        {"platform -2147483649", 1, "too wide for platform"},
        {"platform +1", 1, "malformed platform"},
        {"platform 1\nplatform 1", 2, "setting 'platform' given twice"},
        {"ring0 init 1\nring0 init 1", 2, "setting 'ring0 init' given twice"},
        {"ring0 iopl", 1, "malformed ring0 iopl line"},
        {"ring0 missing rdmsr\nring0 missing rdmsr", 2, "ring0 missing 'rdmsr' given twice"},
        {"ring0 missing outp", 1, "unknown ring0 export 'outp'"},
        {"ring0 present", 1, "unknown statement 'ring0 present'"},
        {"ring0 absent\nring0 absent", 2, "setting 'ring0 absent' given twice"},
        {"trace\ntrace", 2, "setting 'trace' given twice"},
        {"no-cpuid 1", 1, "malformed no-cpuid line"},
        {"Trace", 1, "unknown statement 'Trace' (statements are lower case: trace)"},
        {"trace\nNo-CPUID", 2,
         "unknown statement 'No-CPUID' (statements are lower case: no-cpuid)"},
        {"trace\nTSC-START 1", 2, "(statements are lower case: tsc-start)"},
        {"trace\nTraces", 2, "unknown statement 'Traces'"},
        // What a refusal quotes is escaped and cut short.
        {"\x1b]0;title\x07", 1, "unknown statement '\\x1B]0;title\\x07'"},
        {"\x1b[2J", 1, "unknown statement '\\x1B[2J'"},
        {"msr 0x10 = 0x\xff", 1, "malformed MSR value: '0x\\xFF'"},
        {"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", 1,
         "unknown statement 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN...'"},
        // The machine-file form stays strict, also around the forms of other dumps.
        {"bogus\n0x0 0x0: eax=0 ebx=0 ecx=0 edx=0", 1, "unknown statement 'bogus'"},
        {"0x0 0x0: eax=0 ebx=0 ecx=0 edx=0\nCPUID 00000001: 00000000-00000000-00000000-00000000", 2,
         "unknown statement 'CPUID'"},
        {"------[ Logical CPU #0 ]------", 1, "unknown statement '------['"},
        {"0x1 0x0: eax=0x0000000g ebx=0 ecx=0 edx=0", 1, "malformed eax: '0x0000000g'"},
        {"   0x00000001 0x00: eax=0x0000000g ebx=0x00000000 ecx=0x00000000 edx=0x00000000", 1,
         "malformed eax: '0x0000000g'"},
        {"   0x00000001 0x00: eax=0x00000000 ebx=0x00000000 ecx=0x00000000 edx=0x00000000 x", 1,
         "malformed leaf line"},
        // Register-list dumps.
        {"CPUID 0000000: 00000000-00000000-00000000-00000000", 1,
         "malformed leaf '0000000:': expected 8 hexadecimal digits"},
        {"CPUID 000000000: 00000000-00000000-00000000-00000000", 1, "malformed leaf"},
        {"CPUID 00000004: 1-2-3-4", 1, "malformed EAX '1': expected 8 hexadecimal digits"},
        {"CPUID 00000000: 0000000D-756E6547-6C65746E", 1, "malformed register line: expected"},
        {"CPUID 00000000: 0000000D-756E6547-6C65746E-49656E6", 1, "malformed EDX '49656E6'"},
        {"CPUID 00000000: 0000000D-756E6547-6C65746E-49656E69x", 1, "malformed EDX"},
        {"CPUID 00000000: 0000000D-756E6547-6C65746E-49656E69-0", 1, "malformed register line"},
        {"CPUID 00000000: 0000000D 756E6547 6C65746E 49656E69", 1, "malformed register line"},
        {"CPUID 00000004: 00000000-00000000-00000000-00000000 [SL zz]", 1,
         "malformed subleaf tag '[SL': expected '[SL nn]'"},
        {"CPUID 00000004: 00000000-00000000-00000000-00000000 [SL 01\n", 1,
         "malformed subleaf tag"},
        {"CPUID 00000004: 00000000-00000000-00000000-00000000 [SL 01]\n"
         "CPUID 00000004: 00000001-00000000-00000000-00000000 [SL 1]",
         2, "second line for leaf 0x00000004 subleaf 0x00000001 on CPU 0"},
        {"CPUID 00000000: 00000000-00000000-00000000-00000000\n"
         "0x00000001 0x00: eax=0x0 ebx=0x0 ecx=0x0 edx=0x0",
         2, "machine-file leaf line in a register-list dump"},
        {"CPUID 00000000: 00000000-00000000-00000000-00000000\n"
         "basic_cpuid[1]=00000000 00000000 00000000 00000000",
         2, "array line (NAME[i]=...) in a register-list dump"},
        {"title\n------[ Logical CPU #2147483648 ]------\n"
         "CPUID 00000000: 00000000-00000000-00000000-00000000",
         2, "too wide for CPU number"},
        {"------[ Logical CPU # ]------\nCPUID 00000000: 00000000-00000000-00000000-00000000", 1,
         "malformed CPU section header"},
        // Array dumps.
        {"basic_cpuid[0]=0000000d 756e6547 6c65746e", 1, "malformed array line: no EDX"},
        {"basic_cpuid[0]=0000000d 756e6547 6c65746e 49656e69 0", 1, "'0' after EDX"},
        {"basic_cpuid[0]=0000000d 756e6547 6c65746e 149656e69", 1, "too wide for EDX: '149656e69'"},
        {"basic_cpuid[0]=0x00000d 756e6547 6c65746e 49656e69", 1, "malformed EAX '0x00000d'"},
        {"basic_cpuid[x]=0 0 0 0", 1, "malformed array line"},
        {"cpuid[0]=0 0 0 0", 1, "unknown array 'cpuid'"},
        {"ext_cpuid[2147483648]=0 0 0 0", 1, "too wide for the index of ext_cpuid"},
        {"basic_cpuid[4]=1 2 3 4\nintel_fn4[0]=1 2 3 5", 2,
         "leaf 0x00000004 subleaf 0x00000000 on CPU 0 given again with other values"},
        {"basic_cpuid[0]=0 0 0 0\nCPUID 00000000: 00000000-00000000-00000000-00000000", 2,
         "register-list line (CPUID LLLLLLLL: ...) in an array dump"},
        {"basic_cpuid[0]=0 0 0 0\ncpuid 00000001: 00000000-00000000-00000000-00000000", 2,
         "register-list line (CPUID LLLLLLLL: ...) in an array dump"},
        // A second line with other values names the first; a repeat alike is kept once.
        {"CPUID 00000004: 00000001-00000000-00000000-00000000 [SL 01]\n"
         "CPUID 00000004: 00000001-00000000-00000000-00000000 [SL 01]\n"
         "CPUID 00000004: 00000002-00000000-00000000-00000000 [SL 01]",
         3, "subleaf 0x00000001 on CPU 0, with other values than line 1"},
        {"basic_cpuid[1]=1 2 3 4\nbasic_cpuid[1]=1 2 3 4\nbasic_cpuid[1]=1 2 3 5", 3,
         "leaf 0x00000001 subleaf 0x00000000 on CPU 0 given again with other values than line 1"},
        {"------[ Logical CPU #0 ]------\n"
         "CPUID 00000001: 00000001-00000000-00000000-00000000\n"
         "------[ Logical CPU #1 ]------\n"
         "------[ Logical CPU #0 ]------\n"
         "CPUID 00000001: 00000002-00000000-00000000-00000000",
         5,
         "second line for leaf 0x00000001 subleaf 0x00000000 on CPU 0, with other values than "
         "line 2, before the header of line 4 opened CPU 0 again"},
        // No subleaf follows 0xFFFFFFFF.
        {"CPUID 0000000D: 00000001-00000000-00000000-00000000 [SL FFFFFFFF]\n"
         "CPUID 0000000D: 00000002-00000000-00000000-00000000",
         2,
         "untagged line for leaf 0x0000000D after its subleaf 0xFFFFFFFF: no subleaf follows it"},
        // Sections headed CPU#000 and told apart by the mask alone.
        {"CPU#000 AffMask: 0x1\nCPUID 00000000: 00000000-00000000-00000000-00000000\n"
         "CPU#000 AffMask: 0x3",
         3, "second header for CPU 0 (line 1), and its mask '0x3' has not exactly one bit set"},
        {"CPU#000 AffMask: 0x1\nCPUID 00000000: 00000000-00000000-00000000-00000000\n"
         "CPU#000 AffMask: 0x0000000000000000",
         3, "second header for CPU 0 (line 1), and its mask '0x0000000000000000' has not"},
        {"CPU#000 AffMask: 0x1\nCPUID 00000000: 00000000-00000000-00000000-00000000\n"
         "CPU#001 AffMask: 0x2\nCPU#000 AffMask: 0x2",
         4, "second header for CPU 0 (line 1), and CPU 1 of its mask has the header of line 3"},
        {"CPU#000 AffMask: 0x1\nCPUID 00000000: 00000000-00000000-00000000-00000000\n"
         "CPU#000 AffMask: 0x1",
         3, "second header for CPU 0 (line 1), and CPU 0 of its mask has the header of line 1"},
        {"CPU#002 AffMask: 0x4\nCPUID 00000000: 00000000-00000000-00000000-00000000\n"
         "CPU#000 AffMask: 0x1\nCPU#000 AffMask: 0x4",
         4, "second header for CPU 0 (line 3), and CPU 2 of its mask has the header of line 1"},
        // Two dumps of one-bit masks run together: the masks do not count the sections.
        {"CPU#000 AffMask: 0x1\nCPUID 00000000: 00000000-00000000-00000000-00000000\n"
         "CPU#000 AffMask: 0x2\nCPU#000 AffMask: 0x4\n"
         "CPU#000 AffMask: 0x8\nCPU#000 AffMask: 0x1",
         6, "second header for CPU 0 (line 1), and CPU 0 of its mask has the header of line 1"},
        // Masks that count the sections until one does not.
        {"CPU#000 AffMask: 0x1\nCPUID 00000000: 00000000-00000000-00000000-00000000\n"
         "CPU#000 AffMask: 0x2\nCPU#000 AffMask: 0x3\nCPU#000 AffMask: 0x5",
         5, "second header for CPU 0 (line 1), and its mask '0x5' has not exactly one bit set"},
    };
    // Expectations only, so one wrong row does not hide the others; the text is printed with each
    // failure because the rows have no names.
    for (const refused_case& c : cases) {
        machine_file m;
        machine_file_error e;
        EXPECT_FALSE(parse_machine_text(c.text, m, e)) << c.text;
        EXPECT_EQ(e.line, c.line) << c.text;
        EXPECT_NE(e.reason.find(c.reason), std::string::npos) << c.text << " -> " << e.reason;
    }
}

TEST(MachineFile, AcceptsTheSpellingsOfTheFormat) {
    // One valid file that mixes the liberties the format allows: blanks or none around the equals
    // sign, tabs, a carriage return before the line end, comments after a statement, and decimal
    // next to hexadecimal with either case of prefix. The order matters at one place: the leaf
    // lines above the CPU 3 header belong to CPU 0, the leaf and msr lines below it to CPU 3.
    const char* text =
        "  # a comment line\n"
        "0x00000000 0x00: eax=0x00000001 ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\r\n"
        "1 0: eax = 0X906EA ebx= 0 ecx =0 edx=4294967295   # trailing comment\n"
        "\tCPU 3:\n"
        "0x4 0x1: eax=1 ebx=2 ecx=3 edx=4\n"
        "msr 0x1A0 = 1 0x2 3\n"
        "tsc-mhz 2400.5\n"
        "tsc-start 0xFFFFFFFFFFFFFFFF\n"
        "platform 4294967295\n"
        "ring0 init -0x1\n"
        "ring0 iopl -2147483648\n"
        "ring0 missing mmapio\n"
        "ring0 missing munmapio\n"
        "cyrix 0xFE=0x21\n";
    machine_file m;
    machine_file_error e;
    ASSERT_TRUE(parse_machine_text(text, m, e)) << e.line << ": " << e.reason;
    // Written 0X906EA with a capital prefix, on a line whose leaf and subleaf are the plain
    // decimals 1 and 0.
    EXPECT_EQ(m.cpus.at(0).leaves.at(leaf_key(1, 0)).eax, 0x906EAu);
    EXPECT_EQ(m.cpus.at(0).leaves.at(leaf_key(1, 0)).edx, 0xFFFFFFFFu);
    EXPECT_EQ(m.cpus.at(3).leaves.at(leaf_key(4, 1)).edx, 4u);
    EXPECT_EQ(m.cpus.at(3).msrs.values(0x1A0), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_DOUBLE_EQ(m.tsc_mhz, 2400.5);
    EXPECT_EQ(m.tsc_start, ~0ULL);
    // The setting takes a 32-bit pattern, signed or unsigned: 4294967295 is 0xFFFFFFFF and reads
    // back as -1. Together with the refusals of -2147483649 and 0x100000000 this fixes the
    // accepted range at -2^31 to 2^32-1.
    EXPECT_EQ(m.platform, -1);
    // The minus sign stands before the hexadecimal prefix, so -0x1 is read as a sign and a number.
    EXPECT_EQ(m.ring0_init, -1);
    // The lowest 32-bit value must survive: its magnitude, 2147483648, does not fit a signed
    // 32-bit number, so negating after narrowing would not do.
    EXPECT_EQ(m.ring0_iopl, INT32_MIN);
    // Missing exports add up, one line each; only the same name given twice is refused.
    EXPECT_EQ(m.ring0_missing.size(), 2u);
    EXPECT_EQ(m.cyrix.at(0xFE), 0x21);
}

TEST(MachineFile, QuotedTokensAreShortAndPrintable) {
    // Exactly the length that is still quoted whole. One more character brings the cut and the
    // three dots.
    const std::string forty(40, 'a');
    // The limit counts characters of the token, not of the quotation: an escape byte and 39
    // letters use up the 40, though the escape alone prints as four characters. Both fields are
    // strings with a length, since one token has a zero byte inside and would end there as a plain
    // C string. A backslash of the token is left as it is, and the last row shows that the size of
    // the token has no bearing on the size of the quotation.
    const struct {
        std::string token;
        std::string quoted;
    } cases[] = {
        {"plain-0x1F", "plain-0x1F"},
        {"\x1b]0;title\x07", "\\x1B]0;title\\x07"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"tab\there\r", "tab\\x09here\\x0D"},
        {"\x7f\x80\xff", "\\x7F\\x80\\xFF"},
        {"back\\slash ~", "back\\slash ~"},
        {forty, forty},
        {forty + "b", forty + "..."},
        {"\x1b" + forty, "\\x1B" + forty.substr(1) + "..."},
        {std::string(100000000, 'z'), std::string(40, 'z') + "..."},
    };
    // Compared whole, so a missing or extra dot, or an escape in lower case, fails.
    for (const auto& c : cases) EXPECT_EQ(quoted_token(c.token), c.quoted);
}

TEST(MachineFile, ReadsRegisterListDumps) {
    // Several header styles in one dump, each with its own way of giving the CPU number, and
    // register lines with a colon, a tab or only blanks after the leaf. The lines before the first
    // header go to CPU 0, and summary lines that merely start with CPUID are passed over.
    const char* text =
        "A title line, then lines before any header: CPU 0's\r\n"
        "CPUID Manufacturer: GenuineIntel\n"
        "CPUID CPU Name : Intel(R) Made-up CPU\n"
        "CPUID 00000004: 00000001-00000000-00000000-00000000\n"
        "CPUID 00000004: 00000002-00000000-00000000-00000000\n"
        "CPUID 00000007\t00000003-0000000A-0000000b-0000000C\n"
        "CPUID 00000004   00000004-00000000-00000000-00000000 [SL 05]  [a comment]\n"
        "CPUID 00000004: 00000006-00000000-00000000-00000000\n"
        "CPUID 8FFFFFFF: 20535449-4D4D4148-54205245-00454D49 [IT'S HAMMER TIME]\n"
        "------[ Versions ]------\n"
        "CPUID 00000009: 00000009-00000000-00000000-00000000\n"
        "------[ CPUID Registers / Logical CPU #3 ]------\n"
        "CPUID 00000001: 00000013-00000000-00000000-00000000 [SL 00]\n"
        "CPUID Registers (CPU #4):\n"
        "CPUID 00000001: 00000014-00000000-00000000-00000000\n"
        "CPU#005 AffMask: 0x0000000000000020\n"
        "CPUID 00000001: 00000015-00000000-00000000-00000000\n"
        "------[ Logical CPU #6 Virtual ]------\n"
        "CPUID 00000004: 00000016-00000000-00000000-00000000\n"
        "CPUID 00000004: 00000026-00000000-00000000-00000000\n";
    machine_file m;
    machine_file_error e;
    ASSERT_TRUE(parse_machine_text(text, m, e)) << e.line << ": " << e.reason;
    const auto& cpu0 = m.cpus.at(0).leaves;
    EXPECT_EQ(cpu0.at(leaf_key(4, 0)).eax, 1u);
    // Leaf 4 runs through the whole rule for subleaves: two untagged lines take 0 and 1, the
    // tagged line sets 5, and the next untagged line goes on from there with 6.
    EXPECT_EQ(cpu0.at(leaf_key(4, 1)).eax, 2u);  // untagged repeats take the next subleaf
    EXPECT_EQ(cpu0.at(leaf_key(7, 0)).ecx, 0xBu);
    EXPECT_EQ(cpu0.at(leaf_key(4, 5)).eax, 4u);
    EXPECT_EQ(cpu0.at(leaf_key(4, 6)).eax, 6u);  // after a tagged line too
    EXPECT_EQ(cpu0.at(leaf_key(0x8FFFFFFF, 0)).edx, 0x00454D49u);
    EXPECT_EQ(cpu0.count(leaf_key(9, 0)), 0u);  // under another bracketed section
    // Four subleaves of leaf 4, plus leaf 7 and leaf 0x8FFFFFFF. The count would catch a summary
    // line or a line of the Versions section that was taken for registers.
    EXPECT_EQ(cpu0.size(), 6u);
    EXPECT_EQ(m.cpus.at(3).leaves.at(leaf_key(1, 0)).eax, 0x13u);
    EXPECT_EQ(m.cpus.at(4).leaves.at(leaf_key(1, 0)).eax, 0x14u);
    EXPECT_EQ(m.cpus.at(5).leaves.at(leaf_key(1, 0)).eax, 0x15u);
    // The count of untagged lines belongs to the section. CPU 0 got as far as subleaf 6 of leaf 4,
    // yet CPU 6 begins again at 0.
    EXPECT_EQ(m.cpus.at(6).leaves.at(leaf_key(4, 0)).eax, 0x16u);  // a header starts afresh
    EXPECT_EQ(m.cpus.at(6).leaves.at(leaf_key(4, 1)).eax, 0x26u);
}

TEST(MachineFile, ReadsRepeatsAndAffinityMasksOfRegisterListDumps) {
    // Three headers say CPU#000, so the mask has to tell them apart: 0x2 has only bit 1 set and
    // gives CPU 1, and the long mask ending in 100 has only bit 8 set and gives CPU 8. That mask
    // has more digits than a 64-bit number holds, so its leading zeros must not count as too wide.
    // CPU#005 keeps its number although its mask would say CPU 0, because 5 was still free.
    const char* text =
        "CPU#000 AffMask: 0x0000000000000001\n"
        "CPUID 00000004: 00000001-00000000-00000000-00000000 [SL 00]\n"
        "CPUID 00000004: 00000002-00000000-00000000-00000000 [SL 01]\n"
        "CPUID 00000004: 00000001-00000000-00000000-00000000 [SL 00]\n"  // alike: not there
        "CPUID 00000004: 00000003-00000000-00000000-00000000\n"          // after [SL 01]
        "CPUID 0000000D: 0000000D-00000000-00000000-00000000 [SL 3E]\n"
        "CPUID 0000000D: 0000000D-00000000-00000000-00000000 [SL 3E]\n"
        "CPU#000 AffMask: 0x0000000000000002\n"  // the one bit: CPU 1
        "CPUID 00000004: 00000011-00000000-00000000-00000000 [SL 00]\n"
        "CPU#000 AffMask: 0x00000000000000000000000000000000000000000000000000000100\n"
        "CPUID 00000004: 00000111-00000000-00000000-00000000 [SL 00]\n"
        "CPU#005 AffMask: 0x0000000000000001\n"  // a number not yet taken holds
        "CPUID 00000004: 00000005-00000000-00000000-00000000 [SL 00]\n"
        "------[ Logical CPU #1 ]------\n"  // another header opens CPU 1 again
        "CPUID 00000004: 00000011-00000000-00000000-00000000 [SL 00]\n"
        "CPUID 00000004: 00000012-00000000-00000000-00000000 [SL 01]\n";
    machine_file m;
    machine_file_error e;
    ASSERT_TRUE(parse_machine_text(text, m, e)) << e.line << ": " << e.reason;
    const auto& cpu0 = m.cpus.at(0).leaves;
    EXPECT_EQ(cpu0.at(leaf_key(4, 0)).eax, 1u);
    // The repeat of [SL 00] just before the untagged line is alike and dropped, and it must not
    // move the count back. Had it done so, the untagged line would have become subleaf 1 and
    // clashed with the value 2 already there; instead it follows [SL 01] and becomes 2.
    EXPECT_EQ(cpu0.at(leaf_key(4, 2)).eax, 3u);
    EXPECT_EQ(cpu0.at(leaf_key(0xD, 0x3E)).eax, 0xDu);
    // Subleaves 0, 1 and 2 of leaf 4 and the one line kept of the two alike for leaf 0xD.
    EXPECT_EQ(cpu0.size(), 4u);
    EXPECT_EQ(m.cpus.at(1).leaves.at(leaf_key(4, 0)).eax, 0x11u);
    // This line stands under the bracketed header that opened CPU 1 a second time, so the reopened
    // section adds to the leaves already there; its repeat of subleaf 0 is accepted because the
    // values agree.
    EXPECT_EQ(m.cpus.at(1).leaves.at(leaf_key(4, 1)).eax, 0x12u);
    EXPECT_EQ(m.cpus.at(0x8).leaves.at(leaf_key(4, 0)).eax, 0x111u);
    EXPECT_EQ(m.cpus.at(5).leaves.at(leaf_key(4, 0)).eax, 5u);
    // CPUs 0, 1, 5 and 8: neither the reopened CPU 1 nor a shared header number makes an entry of
    // its own.
    EXPECT_EQ(m.cpus.size(), 4u);
}

// One writer numbers its sections in the mask: 0x1, 0x2, 0x3, ... name CPUs 0, 1, 2, ...,
// and the reader notes it once, at the first header the count decides.
TEST(MachineFile, ReadsAffinityMasksThatCountTheSections) {
    // Builds a dump whose section k has mask k and carries k-1 in EAX, the CPU number the reader
    // should arrive at. Each section is two lines long, which the line number of the note below
    // depends on.
    const auto sections = [](unsigned count) {
        std::string text;
        for (unsigned k = 1; k <= count; ++k) {
            // The two lines come to 88 characters and a terminating zero, so 96 is enough. A
            // longer template needs a larger buffer, since snprintf would cut off the end of the
            // register line.
            char line[96];
            std::snprintf(line, sizeof line,
                          "CPU#000 AffMask: 0x%016X\n"
                          "CPUID 00000001: %08X-00000000-00000000-00000000\n",
                          k, k - 1);
            text += line;
        }
        return text;
    };
    const std::string text = sections(8);
    machine_file m;
    machine_file_error e;
    ASSERT_TRUE(parse_machine_text(text, m, e)) << e.line << ": " << e.reason;
    ASSERT_EQ(m.cpus.size(), 8U);
    // EAX holds the expected number, so this compares each CPU with the section it came from. Mask
    // 0x4 tells the two readings apart: as a single bit it would be CPU 2, as a count it is CPU 3.
    for (const auto& cpu : m.cpus) EXPECT_EQ(cpu.second.leaves.at(leaf_key(1, 0)).eax, cpu.first);
    ASSERT_EQ(m.notes.size(), 1U);
    // The third header, two lines for each of the two sections before it and then its own. Its
    // mask 0x3 is the first that cannot be a single bit, so it is the one that decides.
    EXPECT_EQ(m.notes[0].line, 5U);
    EXPECT_NE(m.notes[0].text.find("the section of mask k is read as CPU k-1"), std::string::npos);
    // Masks 0x1 and 0x2 read the same either way: no note.
    ASSERT_TRUE(parse_machine_text(sections(2), m, e));
    // The same machine object was filled with eight CPUs and a note just before. Finding two CPUs
    // and no notes shows that a successful parse leaves nothing behind from an earlier one.
    EXPECT_EQ(m.cpus.size(), 2U);
    EXPECT_TRUE(m.notes.empty());
    // The note reaches standard error once, before the report.
    const replay_result r = replay(text, {"/s"});
    // A note is no error: the report is still made and the status stays 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines_with(r.err, "count their sections").size(), 1U) << r.err;
    // Searching backwards from position 0 can only match at the very start, so this tests the
    // beginning of the output, not merely that the name occurs in it.
    EXPECT_EQ(r.err.rfind("pyxite-replay: ", 0), 0U);
    EXPECT_NE(r.err.find(":5: note: the CPU#000 headers count their sections"), std::string::npos);
}

TEST(MachineFile, ReadsArrayDumps) {
    // The index means different things by array: basic_cpuid[i] is leaf i, ext_cpuid[i] is leaf
    // 0x80000000 + i, and in the fn arrays the name gives the leaf and the index the subleaf. A
    // trailing h makes the number in the name hexadecimal, so intel_fn11 is leaf 0xB while
    // intel_fn12h is leaf 0x12. Registers are hexadecimal without a prefix and may be shorter than
    // eight digits.
    const char* text =
        "version=0.6.9\n"
        "basic_cpuid[0]=0000000d 756e6547 6c65746e 49656e69\n"
        "basic_cpuid[4]=1c004121 01c0003f 0000003f 00000000\n"
        "basic_cpuid[31]=00000bad 0 0 0\n"
        "ext_cpuid[31]=8000001F 0 0 0\n"
        "intel_fn4[0]=1C004121 01C0003F 0000003F 00000000\n"
        "intel_fn4[1]=1c004122 01c0003f 0000003f 00000000\n"
        "intel_fn11[1]=00000004 00000008 00000201 00000000\n"
        "intel_fn12h[2]=12 0 0 0\n"
        "intel_fn14h[1]=14 0 0 0\n"
        "amd_fn8000001dh[3]=1d 0 0 0\n"
        "amd_fn80000026h[2]=26 0 0 0   \n"
        "_______________ Logical CPU #1 _______________\n"
        "basic_cpuid[1]=000306a9 01100800 7fbae3ff bfebfbff\n";
    machine_file m;
    machine_file_error e;
    ASSERT_TRUE(parse_machine_text(text, m, e)) << e.line << ": " << e.reason;
    const auto& cpu0 = m.cpus.at(0).leaves;
    EXPECT_EQ(cpu0.at(leaf_key(0, 0)).eax, 0xDu);
    // Both basic_cpuid[4] and intel_fn4[0] name leaf 4 subleaf 0. They differ only in the case of
    // the digits, so they agree in value and are kept once.
    EXPECT_EQ(cpu0.at(leaf_key(4, 0)).eax, 0x1C004121u);  // named twice, alike
    EXPECT_EQ(cpu0.at(leaf_key(4, 1)).eax, 0x1C004122u);
    // Leaf 0 gives 0xD as the highest leaf, and 31 is 0x1F. The reader keeps what the dump lists
    // and does not filter by that maximum.
    EXPECT_EQ(cpu0.at(leaf_key(31, 0)).eax, 0xBADu);  // above the maximum, kept
    EXPECT_EQ(cpu0.at(leaf_key(0x8000001F, 0)).eax, 0x8000001Fu);
    EXPECT_EQ(cpu0.at(leaf_key(0xB, 1)).ebx, 8u);
    EXPECT_EQ(cpu0.at(leaf_key(0x12, 2)).eax, 0x12u);
    EXPECT_EQ(cpu0.at(leaf_key(0x14, 1)).eax, 0x14u);
    EXPECT_EQ(cpu0.at(leaf_key(0x8000001D, 3)).eax, 0x1Du);
    EXPECT_EQ(cpu0.at(leaf_key(0x80000026, 2)).eax, 0x26u);
    // Twelve register lines come before the second header, wait for one pair that names the same
    // leaf, and the version line adds none.
    EXPECT_EQ(cpu0.size(), 10u);
    EXPECT_EQ(m.cpus.at(1).leaves.at(leaf_key(1, 0)).ebx, 0x01100800u);
}

TEST(MachineFile, OnlyCpuidComesFromADump) {
    // Lines before the first register line would be settings in a machine file; in a dump
    // they are text, and the dump's machine has the defaults for all but CPUID.
    for (const char* first_leaf :
         {"CPUID 00000000: 00000001-00000000-00000000-00000000", "basic_cpuid[0]=00000001 0 0 0"}) {
        // Every line in front of the register line would be a valid statement of a machine file,
        // so the form cannot be told until the fourth line has been passed. Whatever was read from
        // them by then must not stay in the machine.
        const std::string text =
            std::string("tsc-mhz 2400\nplatform 0\nring0 absent\nCPU 2:\n") + first_leaf + "\n";
        machine_file m;
        machine_file_error e;
        ASSERT_TRUE(parse_machine_text(text, m, e)) << e.line << ": " << e.reason;
        // The defaults of a machine without settings, each different from what the text asked for:
        // 1000 MHz and not 2400, platform 2 and not 0, ring0 present and not absent.
        EXPECT_DOUBLE_EQ(m.tsc_mhz, 1000.0) << first_leaf;
        EXPECT_EQ(m.platform, 2) << first_leaf;
        EXPECT_FALSE(m.ring0_absent) << first_leaf;
        // The CPU 2 header is text here as well: it opens no section, and the register line goes
        // to CPU 0.
        ASSERT_EQ(m.cpus.size(), 1u) << first_leaf;
        EXPECT_EQ(m.cpus.at(0).leaves.at(leaf_key(0, 0)).eax, 1u) << first_leaf;
    }
}

TEST(MachineFile, LeavesOutOfOrderFindTheirPlace) {
    // The first leaf is a high one, so later lines have to go in front of it: leaf 4 subleaf 1,
    // then leaf 0 at the very front, then leaf 4 subleaf 0 between those two, and last one at the
    // end.
    const char* text =
        "0x80000000 0x00: eax=0x80000001 ebx=0 ecx=0 edx=0\n"
        "0x00000004 0x01: eax=0x41 ebx=0 ecx=0 edx=0\n"
        "0x00000000 0x00: eax=0x00000004 ebx=0 ecx=0 edx=0\n"
        "0x00000004 0x00: eax=0x40 ebx=0 ecx=0 edx=0\n"
        "0x80000001 0x00: eax=0x81 ebx=0 ecx=0 edx=0\n";
    machine_file m;
    machine_file_error e;
    ASSERT_TRUE(parse_machine_text(text, m, e)) << e.line << ": " << e.reason;
    // The keys are collected by iterating, so the comparison is about the order of the table:
    // ascending by leaf, and by subleaf within a leaf.
    std::vector<uint64_t> keys;
    for (const auto& entry : m.cpus.at(0).leaves) keys.push_back(entry.first);
    EXPECT_EQ(keys, (std::vector<uint64_t>{leaf_key(0, 0), leaf_key(4, 0), leaf_key(4, 1),
                                           leaf_key(0x80000000, 0), leaf_key(0x80000001, 0)}));
    EXPECT_EQ(m.cpus.at(0).leaves.at(leaf_key(4, 0)).eax, 0x40u);
    // A leaf given twice is refused wherever the first one stands.
    EXPECT_FALSE(
        parse_machine_text(std::string(text) + "0x4 0x1: eax=0 ebx=0 ecx=0 edx=0\n", m, e));
    EXPECT_EQ(e.line, 6u);
    EXPECT_NE(e.reason.find("second line for leaf 0x00000004 subleaf 0x00000001"),
              std::string::npos);
}

// Lines of the two register-line shapes that are not written exactly so are refused; lines
// without registers of real dumps are passed over.
TEST(MachineFile, LinesThatLookLikeRegisterLinesAreRefused) {
    const std::string list = "CPUID 00000000: 00000001-756E6547-6C65746E-49656E69\n";
    const std::string array = "basic_cpuid[0]=00000001 756e6547 6c65746e 49656e69\n";
    const char* const ARRAY_SHAPE = "malformed array line: expected 'NAME[i]=EAX EBX ECX EDX'";
    const char* const LIST_SHAPE =
        "malformed register line: expected 'CPUID LLLLLLLL: EAX-EBX-ECX-EDX'";
    // Each row pairs the form already settled with one line under it. What decides between
    // refusing and passing over is whether the line looks like an attempt at registers: a leaf
    // without its eight digits is refused, whereas CPUID Face: ABC is passed over although Face
    // consists of hexadecimal digits.
    const struct {
        std::string first;
        std::string line;
        const char* reason;  // nullptr: passed over
    } cases[] = {
        {array, "basic_cpuid[1] = 000306a9 00100800 7fbae3ff bfebfbff", ARRAY_SHAPE},
        {array, "basic_cpuid [1]=000306a9 00100800 7fbae3ff bfebfbff", ARRAY_SHAPE},
        {array, "  basic-cpuid[1]=000306a9 00100800 7fbae3ff bfebfbff", ARRAY_SHAPE},
        {array, "basic_cpuid[1] =000306a9 00100800 7fbae3ff bfebfbff", ARRAY_SHAPE},
        {list, "CPUID 0x00000001: 000306A9-00100800-7FBAE3FF-BFEBFBFF",
         "malformed leaf '0x00000001:': expected 8 hexadecimal digits"},
        {list, "cpuid 00000001: 000306A9-00100800-7FBAE3FF-BFEBFBFF", LIST_SHAPE},
        {list, "CPUID:00000001: 000306A9-00100800-7FBAE3FF-BFEBFBFF", LIST_SHAPE},
        {list, "Cpuid\t0x1: 000306A9-00100800-7FBAE3FF-BFEBFBFF", LIST_SHAPE},
        {list, "CPUID 1", "malformed leaf '1': expected 8 hexadecimal digits"},
        // Summary lines, titles and settings carry no registers.
        {list, "CPUID Manufacturer: GenuineIntel", nullptr},
        {list, "CPUID CPU Name : Intel(R) Core(TM) i7-9970K CPU @ 3.60GHz", nullptr},
        {list, "CPUID Face: ABC", nullptr},
        {list, "CPUID Registers (CPU #0):", nullptr},
        {list, "CPUIDs: 4", nullptr},
        {list, "Program Version : 9.9.9 [made up]", nullptr},
        {array, "version=0.7.0", nullptr},
        {array, "build_date=[made up] 2026", nullptr},
        {array, "cpu_clock_measure=400", nullptr},
    };
    // Run through the whole replay and not just the parser, so that a line passed over is seen to
    // leave standard error empty and a refusal to leave standard output empty.
    for (const auto& c : cases) {
        const replay_result r = replay(c.first + c.line + "\n", {"/s"});
        if (c.reason == nullptr) {
            EXPECT_EQ(r.status, 0) << c.line << ": " << r.err;
            EXPECT_EQ(r.err, "") << c.line;
            continue;
        }
        EXPECT_EQ(r.status, 2) << c.line;
        EXPECT_EQ(r.out, "") << c.line;
        const std::string expected = std::string(":2: ") + c.reason + "\n";
        // Compares the end of the output, so the path in front of the line number does not matter
        // but nothing may follow the reason. The size test comes first because the subtraction is
        // unsigned: with an output shorter than the expected text it would wrap to a huge position
        // and substr would throw.
        EXPECT_EQ(r.err.substr(r.err.size() < expected.size() ? 0 : r.err.size() - expected.size()),
                  expected)
            << c.line;
    }
    // The first register line decides the form, so a near miss refuses at once.
    const replay_result first = replay("title\ncpuid 00000000: 00000001-0-0-0\n", {"/s"});
    EXPECT_EQ(first.status, 2);
    EXPECT_NE(first.err.find(std::string(":2: ") + LIST_SHAPE), std::string::npos) << first.err;
}

// The register lines of the dump forms as their writers put them are read on a short path;
// a leading blank sends the same line down the general one. Both read every line alike:
// the same registers, or the same refusal.
TEST(MachineFile, DumpLinesReadAlikeOnBothPaths) {
    const std::string list = "CPUID 00000000: 0000000D-756E6547-6C65746E-49656E69\n";
    const std::string array = "basic_cpuid[0]=0000000d 756e6547 6c65746e 49656e69\n";
    // The rows do not say which lines are good, only that both paths must agree; the values and
    // reasons themselves are fixed by the other tests. Many rows are one character away from the
    // usual layout, a digit too few, a wrong separator or a doubled blank, where the short path
    // has to give up or give the same verdict. The first line is held by reference to the two
    // strings above, which live as long as the table.
    const struct {
        const std::string& first;
        std::string line;
    } cases[] = {
        {list, "CPUID 00000004: 1C004121-01C0003F-0000003F-00000000"},
        {list, "CPUID 00000004: 1c004121-01c0003f-0000003f-00000000 [SL 00]"},
        {list, "CPUID 00000004: 1C004121-01C0003F-0000003F-00000000 [SL 0A]\r"},
        {list, "CPUID 00000004: 1C004121-01C0003F-0000003F-00000000\t[SL 1F]  [a comment]"},
        {list, "CPUID 00000004: 1C004121-01C0003F-0000003F-00000000 [SL  2]"},
        {list, "CPUID 00000004: 1C004121-01C0003F-0000003F-00000000 [SL FFFFFFFF]"},
        {list, "CPUID 80000002: 20202020-49202020-6C65746E-20295228  [       Intel(R) ]"},
        {list, "CPUID 00000004: 1C004121-01C0003F-0000003F-00000000 [SL]"},
        {list, "CPUID 00000004: 1C004121-01C0003F-0000003F-00000000 [SL 0G]"},
        {list, "CPUID 00000004: 1C004121-01C0003F-0000003F-00000000 [SL 000000001]"},
        {list, "CPUID 00000004: 1C004121-01C0003F-0000003F-00000000x"},
        {list, "CPUID 00000004: 1C004121-01C0003F-0000003F-0000000"},
        {list, "CPUID 00000004: 1C004121-01C0003F-0000003F-000000000"},
        {list, "CPUID 00000004: 1C004121-01C0003G-0000003F-00000000"},
        {list, "CPUID 00000004: 1C004121 01C0003F-0000003F-00000000"},
        {list, "CPUID 0000000G: 1C004121-01C0003F-0000003F-00000000"},
        {list, "CPUID 00000000: 0000000D-756E6547-6C65746E-49656E6A"},  // again, other values
        {list, "CPUID 00000000: 0000000D-756E6547-6C65746E-49656E69 [SL 00]"},  // again, alike
        {array, "basic_cpuid[1]=000306a9 00100800 7fbae3ff bfebfbff"},
        {array, "basic_cpuid[31]=000306A9 00100800 7FBAE3FF BFEBFBFF\r"},
        {array, "ext_cpuid[0]=80000008 00000000 00000000 00000000"},
        {array, "intel_fn4[3]=1c03c163 03c0003f 00001fff 00000006"},
        {array, "intel_fn11[1]=00000004 00000008 00000201 00000000"},
        {array, "amd_fn8000001dh[2]=00004143 01c0003f 000003ff 00000002"},
        {array, "amd_fn80000026h[9999]=1 2 3 4"},
        {array, "intel_fn4[7]=1c03c163 03c0003f 00001fff 00000006"},
        {array, "intel_fn4[07]=1c03c163 03c0003f 00001fff 00000006"},
        {array, "intel_fn4[17]=1c03c163 03c0003f 00001fff 00000006"},
        {array, "intel_fn4[117]=1c03c163 03c0003f 00001fff 00000006"},
        {array, "intel_fn4[1x]=1c03c163 03c0003f 00001fff 00000006"},
        {array, "intel_fn4[1]x=1c03c163 03c0003f 00001fff 00000006"},
        {array, "ext_cpuid[2147483648]=00000000 00000000 00000000 00000000"},
        {array, "basic_cpuid[1]=000306a9  00100800 7fbae3ff bfebfbff"},
        {array, "basic_cpuid[1]=000306a9 00100800 7fbae3ff bfebfbfg"},
        {array, "basic_cpuid[1]=000306a9 00100800 7fbae3ff bfebfbff0"},
        {array, "basic_cpuid[1]=000306a9 00100800 7fbae3ff bfebfbff 0"},
        {array, "basic_cpuid[1]=000306a9 00100800 7fbae3ff"},
        {array, "basic_cpuidx[1]=000306a9 00100800 7fbae3ff bfebfbff"},
        {array, "basic_cpuid[]=000306a9 00100800 7fbae3ff bfebfbff"},
        {array, "intel_fn4[0]=1c004121 01c0003f 0000003f 00000000"},    // basic_cpuid[4] below
        {array, "basic_cpuid[0]=0000000d 756e6547 6c65746e 49656e6a"},  // again, other values
        {array, "basic_cpuid[0]=0000000d 756e6547 6c65746e 49656e69"},  // again, alike
    };
    for (const auto& c : cases) {
        const std::string rest = "\n";
        machine_file quick;
        machine_file general;
        // Both errors start with the same content, so the comparisons of line and reason below are
        // defined for lines that parse as well.
        machine_file_error quick_error{0, ""};
        machine_file_error general_error{0, ""};
        const bool quick_ok = parse_machine_text(c.first + c.line + rest, quick, quick_error);
        const bool general_ok =
            parse_machine_text(c.first + " " + c.line + rest, general, general_error);
        // Stops the test on disagreement, because everything below assumes that either both
        // machines were read or both were refused.
        ASSERT_EQ(quick_ok, general_ok)
            << c.line << ": " << quick_error.reason << " / " << general_error.reason;
        EXPECT_EQ(quick_error.line, general_error.line) << c.line;
        EXPECT_EQ(quick_error.reason, general_error.reason) << c.line;
        // Refused on both paths, and the errors have been compared; there is no machine to look
        // at.
        if (!quick_ok) continue;
        ASSERT_EQ(quick.cpus.size(), general.cpus.size()) << c.line;
        const leaf_table& a = quick.cpus.at(0).leaves;
        const leaf_table& b = general.cpus.at(0).leaves;
        // Must stop the test when it fails: the loop below checks only the first iterator against
        // its end and steps the second along with it.
        ASSERT_EQ(a.size(), b.size()) << c.line;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
            EXPECT_EQ(i->first, j->first) << c.line;
            EXPECT_EQ(i->second.eax, j->second.eax) << c.line;
            EXPECT_EQ(i->second.ebx, j->second.ebx) << c.line;
            EXPECT_EQ(i->second.ecx, j->second.ecx) << c.line;
            EXPECT_EQ(i->second.edx, j->second.edx) << c.line;
        }
    }
    // basic_cpuid[4] and intel_fn4[0] agree or are refused, on either path.
    machine_file m;
    machine_file_error e;
    EXPECT_FALSE(parse_machine_text(array + "basic_cpuid[4]=1c004121 01c0003f 0000003f 00000000\n" +
                                        "intel_fn4[0]=1c004121 01c0003f 0000003f 00000001\n",
                                    m, e));
    EXPECT_EQ(e.line, 3u);
    EXPECT_EQ(e.reason,
              "leaf 0x00000004 subleaf 0x00000000 on CPU 0 given again with other values than "
              "line 2");
}

TEST(MachineFile, ErrorsReachStandardErrorWithStatus2) {
    // The first line is good and the second has one operand too many, so the reported line must be
    // 2, not the start of the file.
    const replay_result r = replay("trace\nplatform 1 2\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(":2: malformed platform line"), std::string::npos) << r.err;
    // The message begins with the program name and the path of the file, here one in the temporary
    // directory, before the line number.
    EXPECT_EQ(r.err.rfind("pyxite-replay: " + temp_directory(), 0), 0u) << r.err;

    const replay_result missing = replay_file("/nonexistent/machine.txt");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err.rfind("pyxite-replay: /nonexistent/machine.txt:0: cannot open", 0), 0u)
        << missing.err;
}

TEST(MachineFile, RealCpuidDumpIsAMachine) {
    machine_file m;
    machine_file_error e;
    // Goes through the function that opens a file by path, where the other parser tests hand over
    // text directly.
    EXPECT_TRUE(read_machine_file(test_path("machines/live-epyc-kvm.txt").c_str(), m, e))
        << e.line << ": " << e.reason;
    EXPECT_EQ(m.cpus.size(), 1u);
    EXPECT_EQ(m.cpus.at(0).leaves.at(leaf_key(0x8000001D, 3)).eax, 0x00038163u);
}

TEST(RecordedMachine, CpuidFallsBackToCpu0ThenZero) {
    // Leaf 1 is recorded for CPU 0 and CPU 2 with different values, so the answer tells which
    // record was used.
    const machine_file f = parsed(
        "0x1 0x0: eax=1 ebx=1 ecx=1 edx=1\n"
        "CPU 2:\n"
        "0x1 0x0: eax=2 ebx=2 ecx=2 edx=2\n");
    recorded_machine m(f);
    // Before any pin the machine answers as CPU 0.
    EXPECT_EQ(m.cpuid(1, 0, 0, 0).eax, 1u);
    m.pin_to_cpu(2);
    // The last two arguments change from 0 to 0xFFFF here, and the recorded registers come back
    // all the same.
    EXPECT_EQ(m.cpuid(1, 0, 0xFFFF, 0xFFFF).eax, 2u);
    m.pin_to_cpu(7);
    // CPU 7 has no section, so CPU 0's record answers. For subleaf 1 CPU 0 has no line either, and
    // the answer is then zero.
    EXPECT_EQ(m.cpuid(1, 0, 0, 0).eax, 1u);
    EXPECT_EQ(m.cpuid(1, 1, 0, 0).eax, 0u);
}

TEST(RecordedMachine, MsrListsAdvancePerCpuAndWritesStick) {
    // CPU 0 has a list of three values and CPU 1 only a register of its own, so CPU 1 has to
    // borrow the list while keeping its own place in it.
    const machine_file f = parsed(
        "msr 0x19C = 1 2 3\n"
        "CPU 1:\n"
        "msr 0x10 = 7\n");
    recorded_machine m(f);
    EXPECT_EQ(m.library_rdmsr(0x19C), 1u);
    EXPECT_EQ(m.library_rdmsr(0x19C), 2u);
    m.pin_to_cpu(1);
    EXPECT_EQ(m.library_rdmsr(0x19C), 1u);  // CPU 1 starts CPU 0's list afresh
    EXPECT_EQ(m.library_rdmsr(0x10), 7u);
    m.pin_to_cpu(0);
    // Back on CPU 0 the third value comes, after two reads here earlier. The read on CPU 1 in
    // between has not moved this place, and changing the CPU has not reset it.
    EXPECT_EQ(m.library_rdmsr(0x19C), 3u);
    EXPECT_EQ(m.library_rdmsr(0x19C), 3u);  // the last value repeats
    EXPECT_EQ(m.library_rdmsr(0x10), 0u);   // CPU 1's line is not CPU 0's
    // From here on CPU 0 reads the written value in place of its list. CPU 1 has read the borrowed
    // list once, so its next read gives 2, neither 3 nor 0x55.
    m.library_wrmsr(0x19C, 0x55);
    EXPECT_EQ(m.library_rdmsr(0x19C), 0x55u);
    m.pin_to_cpu(1);
    EXPECT_EQ(m.library_rdmsr(0x19C), 2u);  // the write was CPU 0's
}

TEST(RecordedMachine, TimeIsVirtual) {
    // The counter starts 256 below 2^64, so the sleep must carry it past the end, and the rate has
    // a fraction, so rounding it to whole MHz would show.
    const machine_file f = parsed("tsc-mhz 2400.5\ntsc-start 0xFFFFFFFFFFFFFF00\n");
    recorded_machine m(f);
    // No time has passed yet: the counter reads its start value and the clock reads 0. Reading
    // them does not advance either.
    EXPECT_EQ(m.rdtsc(), 0xFFFFFFFFFFFFFF00u);
    EXPECT_EQ(m.monotonic_ns(), 0u);
    m.sleep_ms(500);
    EXPECT_EQ(m.monotonic_ns(), 500000000u);
    // 2400.5 MHz for 500000 us, wrapping modulo 2^64.
    EXPECT_EQ(m.rdtsc(), 0xFFFFFFFFFFFFFF00u + 1200250000u);
}

TEST(RecordedMachine, CyrixRegistersThroughEitherPortPath) {
    const machine_file f = parsed("cyrix 0xFE = 0x31\n");
    recorded_machine m(f);
    // Two steps in fixed order: the write to port 0x22 selects a register, and the read from port
    // 0x23 returns its value. The same sequence is then made with the library calls.
    m.port_out8(0x22, 0xFE);
    EXPECT_EQ(m.port_in8(0x23), 0x31);
    // Selecting a register without a line between the two reads of 0xFE shows that the data port
    // follows the latest selection and does not repeat the earlier value.
    m.library_koutp(0x22, 0xC3, 1);
    EXPECT_EQ(m.library_kinp(0x23, 1), 0);  // a register no line sets reads 0
    m.library_koutp(0x22, 0xFE, 1);
    EXPECT_EQ(m.library_kinp(0x23, 1), 0x31);
}

// The one digit table the reader and the MSR command scanners share, and the pair table
// made from it, over every character.
TEST(HexDigits, EveryCharacterAndPair) {
    const char* const digits = "0123456789abcdef";
    // An int counter, since an 8-bit one could not reach 256 and the loop would not end. The cast
    // then yields the characters from 128 up as well, which are negative where char is signed and
    // would index in front of a table if used as they are.
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        // The expected digit is worked out separately from the tables, by its position in the
        // string. Only A to F are folded to lower case by adding 32, so G stays a non-digit.
        // Character 0 is kept away from strchr, which would find it at the end of the string.
        const char* at = c == 0 ? nullptr : std::strchr(digits, c >= 'A' && c <= 'F' ? c + 32 : c);
        // 16 stands for no digit, one above the highest digit value.
        const unsigned expected = at == nullptr ? 16 : static_cast<unsigned>(at - digits);
        EXPECT_EQ(digit_value(ch), expected) << c;
        // The second characters cover both ends of the decimal digits, a letter in each case, the
        // first letter past the digits and a blank.
        for (const char second : {'0', '9', 'a', 'F', 'g', ' '}) {
            // Two characters with no terminating zero, so hex2 may read these two and nothing
            // after them.
            const char pair[2] = {ch, second};
            const unsigned low = digit_value(second);
            // The shift binds before the or, and both before the condition: a and 9 give 10 << 4 |
            // 9, which is 0xA9. If either character is no digit the result is 0x100, one above the
            // largest pair 0xFF and so distinct from every real value.
            EXPECT_EQ(hex2(pair), expected < 16 && low < 16 ? expected << 4 | low : 0x100U) << c;
        }
    }
}

}  // namespace
