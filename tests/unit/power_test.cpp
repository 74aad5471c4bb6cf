// Intel power-management line of the three processor generations.
#include "clocks/power.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "machine_text.h"
#include "replay.h"
#include "stdout_of.h"

namespace {

// Leaf 1 EDX flags: bit 5 announces the MSR instructions and bit 28 announces HTT, more than one
// logical processor per package.
constexpr uint32_t EDX_MSR_HTT = (1U << 5) | (1U << 28);

// An Intel processor with MSRs and `cores` cores counted through leaf 4 (no leaf 6, so
// no thermal line and no pinning), and these MSR values.
std::string power_machine(uint32_t signature, uint32_t cores,
                          const std::map<uint32_t, uint64_t>& msrs,
                          const char* vendor = INTEL_VENDOR) {
    // The highest leaf is 4, which keeps leaves 6 and 0xB out of the report. Leaf 4 holds the core
    // count minus one in EAX bits 26 to 31, so 4 cores become 3 << 26, or 0x0C000000. The six bits
    // limit `cores` to 1 to 64.
    std::string text = leaf0(4, vendor) + leaf(1, 0, signature, 0, 0, EDX_MSR_HTT) +
                       leaf(4, 0, (cores - 1) << 26, 0, 0, 0);
    // A register missing from the map gets no line in the machine text; the signature test passes
    // an empty map and still expects the generation's line.
    for (const auto& m : msrs) text += msr(m.first, {m.second});
    return text;
}

// The power lines: what the report prints between the end of feature line 11 (no
// thermal line on these machines) and the name line.
std::string power_text(const replay_result& r) {
    const size_t mask = r.out.find(", APIC ID mask: ");
    if (mask == std::string::npos) return "(no line 11)";
    const size_t start = r.out.find('\n', mask) + 1;
    const size_t end = r.out.find("DB CPU name: ", start);
    if (end == std::string::npos) return "(no name line)";
    return r.out.substr(start, end - start);
}

std::string power_text_of(const std::string& machine) {
    const replay_result r = replay(machine);
    // Not fatal: a failed run is reported with its error output, and the text comparison in the
    // caller still takes place.
    EXPECT_EQ(r.status, 0) << r.err;
    return power_text(r);
}

TEST(PowerReport, RecordedGenerations) {
    struct row {
        const char* file;
        const char* text;
    };
    // clang-format off
    const row rows[] = {
        {"machines/power-gen-a.txt",
         "EIST: on, IDA: on, Vcore = 1.125V [0.825V - 1.300V], multiplier [6.0 - 9.0]\n"},
        {"machines/power-gen-b.txt",
         "EIST: on, IDA: off, Vcore = 1.225V [1.025V - 1.350V], mul = 8.5 [6.0 - 9.5]\n"},
        {"machines/power-gen-c.txt",
         "EIST: 1, Turbo/ProgLim: 1/1, XD: 1, Vcore = 0.900V, multiplier = 34 [16 - 39]\n"
         "Max. O'C boost: unlimited, locked, max.mul.4cores[1-4]: 39 38 37 36\n"},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        const replay_result out = replay_file(test_path(r.file));
        // Fatal, so a recording that does not replay ends the test before the remaining files are
        // tried.
        ASSERT_EQ(out.status, 0) << out.err;
        EXPECT_EQ(power_text(out), r.text);
    }
}

// Which generation, if any, a signature selects; the rest print nothing, not even a
// line end.
TEST(PowerReport, SignatureSelectsGeneration) {
    struct row {
        uint32_t signature;
        // The fragments cannot be confused: A goes straight from "multiplier" to its bracket, B
        // writes "mul =" and C writes "multiplier =" before the current value.
        const char* form;  // a fragment only that generation prints; nullptr: nothing
    };
    // clang-format off
    const row rows[] = {
        {0x000006E8, ", multiplier ["},    // generation A: extended model 0, model 0xE, 0xF
        {0x000006F2, ", multiplier ["},
        {0x000006FD, ", multiplier ["},
        {0x00010676, ", mul = "},          // generation B: extended model 1, model 7
        {0x0001067A, ", mul = "},
        {0x000206A7, ", multiplier = "},   // generation C: extended model 2 or later
        {0x000306A9, ", multiplier = "},
        {0x000906EA, ", multiplier = "},
        {0x00020F00, ", multiplier = "},   // any family
        {0x000006D6, nullptr},             // extended model 0 below model 0xE
        {0x00000695, nullptr},
        {0x00000F29, nullptr},             // extended model 0, family 0xF
        {0x000106A5, nullptr},             // extended model 1, other models
        {0x000106E5, nullptr},
        {0x000106F1, nullptr},
        {0x000106C2, nullptr},
        {0x00010F70, nullptr},             // extended model 1, model 7, family 0xF
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << "signature " << r.signature);
        // No MSR values are needed, since only the form of the line is looked at. The signature's
        // fields decide: 0x00010676 has extended model 1 in bits 16 to 19, model 7 in bits 4 to 7
        // and family 6 in bits 8 to 11, hence generation B.
        const std::string text = power_text_of(power_machine(r.signature, 2, {}));
        if (r.form == nullptr)
            EXPECT_EQ(text, "");
        else
            EXPECT_NE(text.find(r.form), std::string::npos) << text;
    }
}

TEST(PowerReport, OnlyForIntel) {
    // With the Intel vendor string this signature selects generation C, as the 0x000306A9 row
    // above shows, so the empty text is due to the vendor alone.
    const std::string text =
        power_text_of(power_machine(0x000306A9, 2, {{0x1A0, 0x10000}}, AMD_VENDOR));
    EXPECT_EQ(text, "");
}

// Generations A and B: "on"/"off" bits and 8-bit VIDs (VID x 0.0125 + 0.825 volts).
TEST(PowerReport, SpeedStepIdaAndVoltageIdentifiers) {
    struct row {
        const char* name;
        uint32_t signature;
        std::map<uint32_t, uint64_t> msrs;
        const char* line;
    };
    // In MSR 0x1A0 this bit set means IDA on for generations A and B. Generation C reads the same
    // bit the other way round, as turbo disabled.
    const uint64_t bit38 = 1ULL << 38;
    // In MSR 0x1A0 this bit set means SpeedStep (EIST) on, in all three generations.
    const uint64_t bit16 = 1ULL << 16;
    // The current VID is the low byte of MSR 0x198. A takes its lowest and highest VID from bits 0
    // to 7 and 32 to 39 of MSR 0xCE; B takes them from bits 48 to 55 and 32 to 39 of MSR 0x198. In
    // 0x0610492A00004820 the VIDs are 0x20, 0x10 and 0x2A, that is 32, 16 and 42, giving 1.225,
    // 1.025 and 1.350 volts. The range is printed as read, even when its first voltage is the
    // higher one.
    const row rows[] = {
        {"A: VID 0 and 24",
         0x000006F6,
         {{0x1A0, 0}, {0x198, 0x0000090006000900}, {0xCE, 0x0000001800000000}},
         "EIST: off, IDA: off, Vcore = 0.825V [0.825V - 1.125V], multiplier [6.0 - 9.0]\n"},
        {"A: bit 38 set, bit 34 clear is IDA on",
         0x000006E8,
         {{0x1A0, bit38}, {0x198, 0x0000090006000918}, {0xCE, 0x0000002600000002}},
         "EIST: off, IDA: on, Vcore = 1.125V [0.850V - 1.300V], multiplier [6.0 - 9.0]\n"},
        {"A: upper VID bits of MSR 0x198 ignored",
         0x000006F6,
         {{0x1A0, bit16}, {0x198, 0xFFFFE9FFE6FFE918}, {0xCE, 0xFFFFFF26FFFFFF00}},
         "EIST: on, IDA: off, Vcore = 1.125V [0.825V - 1.300V], multiplier [6.0 - 9.0]\n"},
        {"A: top bit of each VID counts, the bit above it does not",
         0x000006F6,
         {{0x1A0, 0}, {0x198, 0x0000090006000180}, {0xCE, 0x0000018400000182}},
         "EIST: off, IDA: off, Vcore = 2.425V [2.450V - 2.475V], multiplier [6.0 - 9.0]\n"},
        {"B: bit 38 set is IDA on",
         0x00010676,
         {{0x1A0, bit38 | bit16}, {0x198, 0x0610492A00004820}},
         "EIST: on, IDA: on, Vcore = 1.225V [1.025V - 1.350V], mul = 8.5 [6.0 - 9.5]\n"},
        {"B: odd VIDs and whole ratios",
         0x00010677,
         {{0x1A0, 0}, {0x198, 0x0725080800000A25}},
         "EIST: off, IDA: off, Vcore = 1.288V [1.288V - 0.925V], mul = 10.0 [7.0 - 8.0]\n"},
        {"B: top bit of each VID counts, the bit above it does not",
         0x00010676,
         {{0x1A0, 0}, {0x198, 0x0782098400000780}},
         "EIST: off, IDA: off, Vcore = 2.425V [2.450V - 2.475V], mul = 7.0 [7.0 - 9.0]\n"},
        {"A: VIDs 1 and 3 lie below the tie, VID 59 is one: it rounds up",
         0x000006F6,
         {{0x1A0, 0}, {0x198, 0x0000090006000901}, {0xCE, 0x0000003B00000003}},
         "EIST: off, IDA: off, Vcore = 0.837V [0.862V - 1.563V], multiplier [6.0 - 9.0]\n"},
        {"B: VIDs 39, 19 and 239 are ties: they round up",
         0x00010676,
         {{0x1A0, 0}, {0x198, 0x061349EF00004827}},
         "EIST: off, IDA: off, Vcore = 1.313V [1.063V - 3.813V], mul = 8.5 [6.0 - 9.5]\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Whole lines are compared, so rounding counts as well. VID 39 gives exactly 1.3125 V,
        // which must print as 1.313; formatting that rounds ties to even would give 1.312.
        EXPECT_EQ(power_text_of(power_machine(r.signature, 2, r.msrs)), r.line);
    }
}

// Generation C: inverted turbo and XD bits, the 16-bit voltage, the overclocking
// figures and the turbo list of at most 8 cores.
TEST(PowerReport, GenerationCFields) {
    // Read from these values: bit 16 of 0x1A0 set and bits 34 and 38 clear give EIST, XD and turbo
    // all 1. In 0xCE bit 28 is the programmable limit and 0x10 in bits 40 to 47 the minimum of 16.
    // In 0x198, 0x1CCD is 7373, and 7373 / 8192 is 0.900 V, while 0x22 in bits 8 to 15 is the
    // multiplier 34. The bytes of 0x1AD list the turbo limits from the lowest up: 0x27 is 39, 0x26
    // is 38. In 0x194, 7 in bits 17 to 19 means unlimited and bit 20 locked.
    const std::map<uint32_t, uint64_t> base = {
        {0x1A0, 0x0000000000850089}, {0xCE, 0x0000100010000000},  {0x198, 0x00001CCD00002200},
        {0x1AD, 0x2021222324252627}, {0x194, 0x00000000001E0000},
    };
    struct row {
        const char* name;
        // Sets both the upper number in the brackets and the length of the list, but the list
        // stops at 8 entries: 12 cores print [1-12] followed by eight limits. The "4cores" in the
        // label is fixed text and does not follow the count.
        uint32_t cores;
        uint32_t index;  // the MSR that differs from the base values
        // Replaces the whole register, so fields of it that the row does not mean to change must
        // be repeated. For MSR 0x194, 0x40000 puts 2 in bits 17 to 19, which gives +200MHz, and
        // leaves bit 20 clear, which gives unlocked.
        uint64_t value;
        const char* text;
    };
    // clang-format off
    const row rows[] = {
        {"turbo disabled, XD not", 4, 0x1A0, 0x0000004000010000,
         "EIST: 1, Turbo/ProgLim: 0/1, XD: 1, Vcore = 0.900V, multiplier = 34 [16 - 39]\n"
         "Max. O'C boost: unlimited, locked, max.mul.4cores[1-4]: 39 38 37 36\n"},
        {"XD disabled, SpeedStep off", 4, 0x1A0, 0x0000000400000000,
         "EIST: 0, Turbo/ProgLim: 1/1, XD: 0, Vcore = 0.900V, multiplier = 34 [16 - 39]\n"
         "Max. O'C boost: unlimited, locked, max.mul.4cores[1-4]: 39 38 37 36\n"},
        {"no programmable limits", 4, 0xCE, 0x00000C0000000000,
         "EIST: 1, Turbo/ProgLim: 1/0, XD: 1, Vcore = 0.900V, multiplier = 34 [12 - 39]\n"
         "Max. O'C boost: unlimited, locked, max.mul.4cores[1-4]: 39 38 37 36\n"},
        {"1.000 V, other bits of MSR 0x198 ignored", 4, 0x198, 0xFFFF200000FF2AFF,
         "EIST: 1, Turbo/ProgLim: 1/1, XD: 1, Vcore = 1.000V, multiplier = 42 [16 - 39]\n"
         "Max. O'C boost: unlimited, locked, max.mul.4cores[1-4]: 39 38 37 36\n"},
        {"4.000 V: bit 47 counts, bit 48 does not", 4, 0x198, 0x0001800000002200,
         "EIST: 1, Turbo/ProgLim: 1/1, XD: 1, Vcore = 4.000V, multiplier = 34 [16 - 39]\n"
         "Max. O'C boost: unlimited, locked, max.mul.4cores[1-4]: 39 38 37 36\n"},
        {"1.0625 V is a tie: it rounds up", 4, 0x198, 0x0000220000002200,
         "EIST: 1, Turbo/ProgLim: 1/1, XD: 1, Vcore = 1.063V, multiplier = 34 [16 - 39]\n"
         "Max. O'C boost: unlimited, locked, max.mul.4cores[1-4]: 39 38 37 36\n"},
        {"1.3125 V is a tie: it rounds up", 4, 0x198, 0x00002A0000002200,
         "EIST: 1, Turbo/ProgLim: 1/1, XD: 1, Vcore = 1.313V, multiplier = 34 [16 - 39]\n"
         "Max. O'C boost: unlimited, locked, max.mul.4cores[1-4]: 39 38 37 36\n"},
        {"two overclocking bins, unlocked", 4, 0x194, 0x0000000000040000,
         "EIST: 1, Turbo/ProgLim: 1/1, XD: 1, Vcore = 0.900V, multiplier = 34 [16 - 39]\n"
         "Max. O'C boost: +200MHz, unlocked, max.mul.4cores[1-4]: 39 38 37 36\n"},
        {"no bins, locked", 4, 0x194, 0xFFFFFFFFFFF1FFFF,
         "EIST: 1, Turbo/ProgLim: 1/1, XD: 1, Vcore = 0.900V, multiplier = 34 [16 - 39]\n"
         "Max. O'C boost: +0MHz, locked, max.mul.4cores[1-4]: 39 38 37 36\n"},
        {"six bins", 4, 0x194, 0x00000000000C0000,
         "EIST: 1, Turbo/ProgLim: 1/1, XD: 1, Vcore = 0.900V, multiplier = 34 [16 - 39]\n"
         "Max. O'C boost: +600MHz, unlocked, max.mul.4cores[1-4]: 39 38 37 36\n"},
        {"two cores list two limits", 2, 0x1AD, 0x2021222324252627,
         "EIST: 1, Turbo/ProgLim: 1/1, XD: 1, Vcore = 0.900V, multiplier = 34 [16 - 39]\n"
         "Max. O'C boost: unlimited, locked, max.mul.4cores[1-2]: 39 38\n"},
        {"twelve cores list eight limits", 12, 0x1AD, 0x2021222324252627,
         "EIST: 1, Turbo/ProgLim: 1/1, XD: 1, Vcore = 0.900V, multiplier = 34 [16 - 39]\n"
         "Max. O'C boost: unlimited, locked, max.mul.4cores[1-12]: 39 38 37 36 35 34 33 32\n"},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh copy for each row, so that one row's replacement does not carry over into the
        // next.
        std::map<uint32_t, uint64_t> msrs = base;
        msrs[r.index] = r.value;
        EXPECT_EQ(power_text_of(power_machine(0x000306A9, r.cores, msrs)), r.text);
    }
}

// Leaf 0xB reporting fewer threads in the package than in a core gives 0 cores.
TEST(PowerReport, NoCoresListsNoLimits) {
    // Leaf 0xB reports 2 logical processors at the thread level and 1 at the core level, and the
    // whole-number quotient 1 / 2 is 0. Leaf 4 would give 2 cores, so the expected [1-0] also
    // shows that leaf 0xB is the one used.
    const std::string machine = leaf0(0xB) + leaf(1, 0, 0x000306A9, 0, 0, EDX_MSR_HTT) +
                                leaf(4, 0, 0x04000000, 0, 0, 0) + leaf(0xB, 0, 1, 2, 0x100, 0) +
                                leaf(0xB, 1, 4, 1, 0x201, 0) + msr(0x1A0, {0x850089}) +
                                msr(0xCE, {0x0000100010000000}) + msr(0x198, {0x00001CCD00002200}) +
                                msr(0x1AD, {0x2021222324252627}) + msr(0x194, {0x1E0000});
    EXPECT_EQ(power_text_of(machine),
              "EIST: 1, Turbo/ProgLim: 1/1, XD: 1, Vcore = 0.900V, multiplier = 34 [16 - 39]\n"
              "Max. O'C boost: unlimited, locked, max.mul.4cores[1-0]:\n");
}

// Generation C reads MSR 0x1A0 once for its SpeedStep, turbo and XD figures.
TEST(PowerReport, GenerationCReadsMiscEnableOnce) {
    // The "trace" line makes the replay log its calls and register reads to the error output,
    // which is searched below.
    const replay_result r = replay(power_machine(0x000306A9, 4, {{0x1A0, 0x850089}}) + "trace\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // The power line's reads follow the thermal report's platform query (this machine
    // has no leaf 6, so the thermal report reads nothing).
    const size_t first = r.err.find("call detect_nt_platform");
    // If the first call is missing, first + 1 wraps to 0 and this search finds nothing either, so
    // the one check that follows covers both calls.
    const size_t second = r.err.find("call detect_nt_platform", first + 1);
    ASSERT_NE(second, std::string::npos);
    std::istringstream in(r.err.substr(second));
    std::string line;
    std::vector<std::string> indexes;
    // Keeps lines that begin with the read prefix on CPU 0. The prefix is 12 characters long, and
    // the next 10 are the register index, such as 0x000001A0.
    while (std::getline(in, line))
        if (line.rfind("rdmsr cpu=0 ", 0) == 0) indexes.push_back(line.substr(12, 10));
    // Fatal, because the first three elements are accessed next.
    ASSERT_GE(indexes.size(), 3U);
    EXPECT_EQ(indexes[0], "0x000001A0");
    EXPECT_EQ(indexes[1], "0x000000CE");
    EXPECT_EQ(indexes[2], "0x00000198");
    // Counts over all reads from the second platform query to the end of the log, so a repeated
    // read after the first three is caught too.
    EXPECT_EQ(std::count(indexes.begin(), indexes.end(), "0x000001A0"), 1);
}

// The decoder and the printer on literal register values and ratios: every field of each
// generation from its own bits, and the registers a generation does not read ignored.
TEST(PowerDecoders, EveryGeneration) {
    // With all bits set, a field wrongly taken from such a register would alter the printed text.
    constexpr uint64_t ALL = ~0ULL;  // registers a generation's decoder must not look at
    // Far beyond a real ratio, so it would be plain to see in the output if it were printed.
    constexpr float UNREAD = 1e30f;  // and ratios
    struct decoder_case {
        const char* name;
        // Filled by position: generation, MSRs 0x1A0, 0x198, 0xCE and 0x194, then the maximum,
        // minimum and current ratio, the core count and the turbo limits. The order of the
        // registers matters, since swapping two of them still compiles.
        power_probe registers;
        const char* text;
    };
    // clang-format off
    const decoder_case cases[] = {
        {"none prints nothing",     {POWER_NONE, ALL, ALL, ALL, ALL, 9, 6, 8, 4, {39, 38}}, ""},
        {"A: VIDs 24, 0 and 38",    {POWER_GENERATION_A, 1ULL << 16 | 1ULL << 38, 0xFFFFFF00FFFFFF18, 0xFFFFFF26FFFFFF00, ALL, 9, 6, UNREAD, 4, {UNREAD}},
         "EIST: on, IDA: on, Vcore = 1.125V [0.825V - 1.300V], multiplier [6.0 - 9.0]\n"},
        {"A: bits clear, halves",   {POWER_GENERATION_A, ~(1ULL << 16 | 1ULL << 38), 0, 0x0000000100000002, ALL, 9.5f, 6.5f, UNREAD, 4, {}},
         "EIST: off, IDA: off, Vcore = 0.825V [0.850V - 0.837V], multiplier [6.5 - 9.5]\n"},
        {"B: VIDs of MSR 0x198",    {POWER_GENERATION_B, 1ULL << 38, 0x0610492A00004820, ALL, ALL, 9.5f, 6, 8.5f, 4, {UNREAD}},
         "EIST: off, IDA: on, Vcore = 1.225V [1.025V - 1.350V], mul = 8.5 [6.0 - 9.5]\n"},
        {"C: turbo off, XD on",     {POWER_GENERATION_C, 1ULL << 38 | 1ULL << 16, 0x00001CCD00000000, 1ULL << 28, 0x000000000001E0000, 39, 16, 34, 4, {39, 38, 37, 36}},
         "EIST: 1, Turbo/ProgLim: 0/1, XD: 1, Vcore = 0.900V, multiplier = 34 [16 - 39]\n"
         "Max. O'C boost: unlimited, locked, max.mul.4cores[1-4]: 39 38 37 36\n"},
        {"C: XD off, two bins",     {POWER_GENERATION_C, 1ULL << 34, 0xFFFF2000FFFFFFFF, ~(1ULL << 28), 0x0000000000040000, 39, 16, 34, 2, {39, 38, UNREAD}},
         "EIST: 0, Turbo/ProgLim: 1/0, XD: 0, Vcore = 1.000V, multiplier = 34 [16 - 39]\n"
         "Max. O'C boost: +200MHz, unlocked, max.mul.4cores[1-2]: 39 38\n"},
        {"C: ratios truncated",     {POWER_GENERATION_C, 0, 0, 0, 0xFFFFFFFFFFF1FFFF, 39.9f, 0.5f, 1, 1, {38.99f}},
         "EIST: 0, Turbo/ProgLim: 1/0, XD: 1, Vcore = 0.000V, multiplier = 1 [0 - 39]\n"
         "Max. O'C boost: +0MHz, locked, max.mul.4cores[1-1]: 38\n"},
        {"C: 12 cores list 8",      {POWER_GENERATION_C, 0, 0, 0, 0x000000000000C0000, 39, 16, 34, 12, {39, 38, 37, 36, 35, 34, 33, 32}},
         "EIST: 0, Turbo/ProgLim: 1/0, XD: 1, Vcore = 0.000V, multiplier = 34 [16 - 39]\n"
         "Max. O'C boost: +600MHz, unlocked, max.mul.4cores[1-12]: 39 38 37 36 35 34 33 32\n"},
        {"C: no cores, no list",    {POWER_GENERATION_C, 0, 0, 0, 0, 39, 16, 34, 0, {UNREAD}},
         "EIST: 0, Turbo/ProgLim: 1/0, XD: 1, Vcore = 0.000V, multiplier = 34 [16 - 39]\n"
         "Max. O'C boost: +0MHz, unlocked, max.mul.4cores[1-0]:\n"},
        {"C: a negative count",     {POWER_GENERATION_C, 0, 0, 0, 0, 39, 16, 34, -1, {UNREAD}},
         "EIST: 0, Turbo/ProgLim: 1/0, XD: 1, Vcore = 0.000V, multiplier = 34 [16 - 39]\n"
         "Max. O'C boost: +0MHz, unlocked, max.mul.4cores[1-4294967295]:\n"},
    };
    // clang-format on
    for (const decoder_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on literal values without a replayed machine, which allows inputs such as a core
        // count of -1: no limits are listed and the count prints as the unsigned 4294967295.
        // Generation C cuts ratios to whole numbers, 39.9 to 39 and 0.5 to 0, while A and B keep
        // one decimal.
        const power_facts f = decode_power(c.registers);
        // Only the printing runs inside the capture; the facts were decoded beforehand and are
        // passed to the printer by the lambda.
        EXPECT_EQ(stdout_of([&] { print_power_report(f); }), c.text);
    }
}

}  // namespace
