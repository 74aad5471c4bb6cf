// Core counts and cache geometry: the descriptor decoder on literal bytes, the count kinds
// and cache levels on recorded machines loaded in the test process, and the report's
// "CPU cores" and L1/L2 lines through pyxite-replay.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "driver/report.h"
#include "ident/identity.h"
#include "machine_text.h"
#include "parsed_machine.h"
#include "replay.h"
#include "replay/machine_file.h"
#include "replay/recorded.h"
#include "ring0/ring0.h"
#include "state/cpu_state.h"
#include "stdout_of.h"
#include "topology/caches.h"
#include "topology/cores.h"

namespace {

constexpr uint32_t HTT = 1U << 28;  // leaf 1 EDX: multi-threading flag
// machine_text takes this value as a sign to leave the 0x80000000 line out of the recording, so
// the described processor has no answer there instead of an answer of zero.
constexpr uint32_t NO_EXT = 0;      // no extended leaves

// Leaf 4 subleaf describing one cache.
std::string leaf4(uint32_t sub, uint32_t type, uint32_t level, uint32_t ways, uint32_t line_size,
                  uint32_t sets) {
    // The fields hold each quantity less one: EAX has the type in bits 4:0 and the level from bit
    // 5, EBX the ways from bit 22 and the line size from bit 0, ECX the sets. Bits 21:12 of EBX
    // stay 0, which means one partition; cases that need more write the registers out. leaf4(0, 1,
    // 1, 8, 64, 64) gives EAX 0x21 and describes 8 * 64 * 64 = 32768 bytes, 32 kB.
    return leaf(4, sub, type | level << 5, (ways - 1) << 22 | (line_size - 1), sets - 1, 0);
}

// Four characters of a vendor string as CPUID returns them in one register.
uint32_t text_register(const char* four) {
    // CPUID holds the first character in the lowest byte, so the loop starts at the last one and
    // shifts it up: "Genu" becomes 0x756E6547. The cast to uint8_t keeps a character above 0x7F
    // from sign-extending over the bytes already gathered.
    uint32_t r = 0;
    for (int i = 3; i >= 0; --i) r = r << 8 | static_cast<uint8_t>(four[i]);
    return r;
}

// A processor as the tests describe it: leaves 0, 1 and 0x80000000 plus further lines.
struct cpu_desc {
    // Twelve characters is a minimum and not just a habit: machine_text reads four at each of the
    // offsets 0, 4 and 8, so a shorter string would be read past its end.
    const char* vendor;  // 12 characters
    uint32_t max_std;
    // This decides which extended leaves the probes may use. A case can supply a leaf above it in
    // leaves to show that an answer which is not announced stays unread.
    uint32_t max_ext;  // highest extended leaf, or NO_EXT
    uint32_t signature;
    // Bits 23:16 are the logical processor count, which the AMD rule falls back to when leaf
    // 0x80000008 is not announced: 0x020000 means 2.
    uint32_t leaf1_ebx;
    uint32_t leaf1_edx;
    // Recording lines for the remaining leaves, appended after the fixed ones by machine_text.
    std::string leaves;
};

std::string machine_text(const cpu_desc& c) {
    // CPUID spreads the vendor string over EBX, EDX, ECX in that order, while leaf() takes EBX,
    // ECX, EDX. That is why the characters from offset 8 come before those from offset 4 here.
    std::string text = leaf(0, 0, c.max_std, text_register(c.vendor), text_register(c.vendor + 8),
                            text_register(c.vendor + 4));
    text += leaf(1, 0, c.signature, c.leaf1_ebx, 0, c.leaf1_edx);
    if (c.max_ext != NO_EXT) text += leaf(0x80000000, 0, c.max_ext, 0, 0, 0);
    return text + c.leaves;
}

machine_file read_file(const std::string& path) {
    machine_file file;
    machine_file_error error;
    // ADD_FAILURE marks the test as failed but does not leave it, since a fatal assertion cannot
    // be used in a function that returns a value. The caller goes on with whatever the parser left
    // in file, so later failures in the same test may only follow from this one.
    if (!read_machine_file(path.c_str(), file, error))
        ADD_FAILURE() << path << ":" << error.line << ": " << error.reason;
    return file;
}

// A recorded machine behind the seam of this process, identified as the report does it.
class loaded_machine {
public:
    // The count and cache probes take the vendor code, the leaf 1 flags, the CPU ID and the leaf
    // limits from state, so identification has to run before count() or caches() is called. Its
    // printed text is captured and dropped to keep it out of the test's output. The members are
    // initialised before the body runs, so access() can already be used here.
    explicit loaded_machine(const machine_file& file) : machine_(file) {
        stdout_of([this] { report_identity(access(), state, false); });
    }
    explicit loaded_machine(const cpu_desc& c) : loaded_machine(parsed(machine_text(c))) {}
    loaded_machine(const loaded_machine&) = delete;
    loaded_machine& operator=(const loaded_machine&) = delete;

    // The probes' access object: this machine, without a ring-0 library.
    hardware access() { return {machine_, library_}; }
    // The count and the cache probe the report makes, from the record.
    uint32_t count(count_kind kind) { return count_on(machine_, kind); }
    // The machine that answers CPUID is separate from the record that supplies vendor, flags and
    // limits. This lets a test keep the identification of one processor and take the leaves from
    // another, which shows whether an earlier answer was kept.
    uint32_t count_on(machine& m, count_kind kind) {
        return count_cores({m, library_}, state.vendor_code, state.leaf1_edx, levels_of(state),
                           kind);
    }
    // cpu_id is passed for the Pentium rule, which has no cache leaf to read and goes by family,
    // model and stepping.
    cache_probe caches() {
        return probe_caches(access(), state.vendor_code, state.cpu_id, levels_of(state));
    }

    // The run's record, zero as at the start, identified.
    cpu_state_t state = {};

private:
    recorded_machine machine_;
    // Value-initialised and never bound, so the counts and cache figures in these tests have to
    // come from CPUID alone.
    const ring0_library_t library_ = {};
};

struct level_figures {
    uint32_t kb;
    // Eight bits would not do: leaf 4 can report 1024 ways, and 256 stands for a fully associative
    // cache in leaf 0x80000006.
    uint16_t ways;
};

// The level is used directly as the index into kb and ways, so callers pass 1 to 3. The trace adds
// the level to a failure message, as the two comparisons would otherwise look the same for each
// cache.
void expect_level(const cache_probe& p, unsigned level, level_figures expected) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    EXPECT_EQ(p.levels.kb[level], expected.kb);
    EXPECT_EQ(p.levels.ways[level], expected.ways);
}

// A missing line and a repeated one both count as failures. With none found the result is an empty
// string, so the caller's own comparison fails too and found[0] is not read from an empty vector.
std::string one_line_with(const std::string& out, const std::string& fragment) {
    const std::vector<std::string> found = lines_with(out, fragment);
    EXPECT_EQ(found.size(), 1U) << "lines with \"" << fragment << "\" in:\n" << out;
    return found.empty() ? std::string() : found[0];
}

// The length is compared first because the subtraction is unsigned: with s shorter than tail it
// would wrap to a huge position and compare would throw.
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// ---------------------------------------------------------------------------------------
// Core counts

struct core_case {
    const char* name;
    cpu_desc cpu;
    // The expected results of COUNT_CORES, COUNT_THREADS and COUNT_CORE_IDS. The third can exceed
    // the others, since it counts the IDs set aside for cores: an AMD part with 3 cores and 2 ID
    // bits has 4.
    uint32_t cores, threads, core_ids;
    // The printed form gives cores/threads when the two differ, such as "4/8", and a single number
    // when they are equal. The core ID count does not appear in it.
    const char* fragment;
};

// Leaf 0xB subleaves 0 and 1 with the given EAX and EBX.
std::string topology(uint32_t eax0, uint32_t ebx0, uint32_t eax1, uint32_t ebx1) {
    // EBX of subleaf 0 is the number of threads per core and EBX of subleaf 1 the logical
    // processors of the package, both in the low 16 bits. The ECX values carry the level type in
    // bits 15:8, 1 for threads and 2 for cores, with the subleaf number below it. topology(1, 2,
    // 4, 8) thus describes 8 / 2 = 4 cores.
    return leaf(0xB, 0, eax0, ebx0, 0x100, 0) + leaf(0xB, 1, eax1, ebx1, 0x201, 0);
}

// The core ID count less one sits in EAX bits 31:26, so an argument of 7 means 8 core IDs. The
// cache type bits stay 0, which makes the same subleaf the end of the cache list.
std::string leaf4_cores(uint32_t cores_minus_1) { return leaf(4, 0, cores_minus_1 << 26, 0, 0, 0); }

const char* const INTEL = "GenuineIntel";
const char* const AMD = "AuthenticAMD";

// clang-format off
const core_case core_cases[] = {
    // worked examples
    {"intel 4/8",            {INTEL, 0xB, NO_EXT, 0x306C3, 0, HTT, leaf4_cores(7) + topology(1, 2, 4, 8)}, 4, 8, 8, "CPU cores: 4/8"},
    {"intel max leaf 0xA",   {INTEL, 0xA, NO_EXT, 0x6FB, 0, HTT, leaf4_cores(1) + topology(1, 2, 4, 8)},   2, 2, 2, "CPU cores: 2"},
    {"intel flag clear",     {INTEL, 0xB, NO_EXT, 0x306C3, 0, 0, leaf4_cores(7) + topology(1, 2, 4, 8)},   1, 1, 1, "CPU cores: 1"},
    {"amd nc 3, id bits 2",  {AMD, 1, 0x80000008, 0x100F42, 0, HTT, leaf(0x80000008, 0, 0, 0, 0x2002, 0)}, 3, 3, 4, "CPU cores: 3"},
    {"amd leaf 1 count",     {AMD, 1, 0x80000001, 0xF4A, 0x020000, HTT, ""},                              2, 2, 2, "CPU cores: 2"},
    {"hygon",                {"HygonGenuine", 0xD, 0x8000001F, 0x900F22, 0x100000, HTT,
                              leaf4_cores(7) + leaf(0x80000008, 0, 0, 0, 0x7007, 0)},                     1, 1, 1, "CPU cores: 1"},
    // Intel gates: leaf 4 and leaf 0xB must exist
    {"intel max leaf 3",     {INTEL, 3, NO_EXT, 0x6B1, 0, HTT, leaf4_cores(7) + topology(1, 2, 4, 8)},     1, 1, 1, "CPU cores: 1"},
    {"intel max leaf 4",     {INTEL, 4, NO_EXT, 0xF29, 0, HTT, leaf4_cores(3) + topology(1, 2, 4, 8)},     4, 4, 4, "CPU cores: 4"},
    // unusable leaf 0xB answers give the leaf-4 figure
    {"intel 0xB.1 zero",     {INTEL, 0xB, NO_EXT, 0x306C3, 0, HTT, leaf4_cores(7) + topology(1, 2, 0, 0)}, 8, 8, 8, "CPU cores: 8"},
    {"intel 0xB.0 zero",     {INTEL, 0xB, NO_EXT, 0x306C3, 0, HTT, leaf4_cores(7) + topology(0, 0, 4, 8)}, 8, 8, 8, "CPU cores: 8"},
    {"intel 0xB.0 no t",     {INTEL, 0xB, NO_EXT, 0x306C3, 0, HTT, leaf4_cores(3) + topology(1, 0, 4, 8)}, 4, 8, 4, "CPU cores: 4/8"},
    {"intel 0xB.0 t high",   {INTEL, 0xB, NO_EXT, 0x306C3, 0, HTT, leaf4_cores(3) + topology(0, 0x10000, 4, 8)},
                                                                                                           4, 8, 4, "CPU cores: 4/8"},
    {"intel p/t rounds down",{INTEL, 0xB, NO_EXT, 0x306C3, 0, HTT, leaf4_cores(3) + topology(1, 2, 4, 3)}, 1, 3, 4, "CPU cores: 1/3"},
    {"intel 0xB.1 eax 0 is valid",{INTEL, 0xB, NO_EXT, 0x306C3, 0, HTT, leaf4_cores(3) + topology(1, 2, 0, 8)}, 4, 8, 4, "CPU cores: 4/8"},
    {"intel 0xB.0 zero, q not p",{INTEL, 0xB, NO_EXT, 0x306C3, 0, HTT, leaf4_cores(3) + topology(0, 0, 4, 8)}, 4, 4, 4, "CPU cores: 4"},
    // each count field with its top bit and the bit just above it set
    {"intel leaf 4 top bit",     {INTEL, 4, NO_EXT, 0xF29, 0, HTT, leaf(4, 0, 0x82000000, 0, 0, 0)},         33, 33, 33, "CPU cores: 33"},
    {"intel 0xB top bits",       {INTEL, 0xB, NO_EXT, 0x306C3, 0, HTT, leaf4_cores(3) + topology(1, 0x18000, 4, 0x18000)},
                                                                                                           1, 32768, 4, "CPU cores: 1/32768"},
    {"intel 16-bit counts",  {INTEL, 0xB, NO_EXT, 0x306C3, 0, HTT, leaf4_cores(3) + topology(1, 0xFFFF0002, 4, 0xFFFF0010)},
                                                                                                           8, 16, 4, "CPU cores: 8/16"},
    // AMD
    {"amd flag clear",       {AMD, 1, 0x80000008, 0x100F42, 0, 0, leaf(0x80000008, 0, 0, 0, 0x2002, 0)},   1, 1, 1, "CPU cores: 1"},
    {"amd id bits 0",        {AMD, 1, 0x80000008, 0x100F42, 0, HTT, leaf(0x80000008, 0, 0, 0, 0x0005, 0)}, 6, 6, 6, "CPU cores: 6"},
    {"amd nc top bit",       {AMD, 1, 0x80000008, 0x100F42, 0, HTT, leaf(0x80000008, 0, 0, 0, 0x0180, 0)}, 129, 129, 129, "CPU cores: 129"},
    {"amd id bits top bit",  {AMD, 1, 0x80000008, 0x100F42, 0, HTT, leaf(0x80000008, 0, 0, 0, 0x18001, 0)}, 2, 2, 256, "CPU cores: 2"},
    {"amd leaf 1 top bit",   {AMD, 1, 0x80000007, 0xF4A, 0x01800000, HTT, ""},                            128, 128, 128, "CPU cores: 128"},
    {"amd leaf 1 count 0",   {AMD, 1, 0x80000007, 0xF4A, 0xFF00FFFF, HTT, leaf(0x80000008, 0, 0, 0, 0x2002, 0)},
                                                                                                           0, 0, 0, "CPU cores: 0"},
    // every other vendor counts one core
    {"centaur",              {"CentaurHauls", 0xB, 0x80000008, 0x6F2, 0x020000, HTT,
                              leaf4_cores(7) + topology(1, 2, 4, 8) + leaf(0x80000008, 0, 0, 0, 0x2002, 0)}, 1, 1, 1, "CPU cores: 1"},
    {"unknown vendor",       {"Unknown Corp", 0xB, 0x80000008, 0x6F2, 0x020000, HTT,
                              leaf4_cores(7) + topology(1, 2, 4, 8) + leaf(0x80000008, 0, 0, 0, 0x2002, 0)}, 1, 1, 1, "CPU cores: 1"},
};
// clang-format on

TEST(CoresCounts, EveryKind) {
    for (const core_case& c : core_cases) {
        SCOPED_TRACE(c.name);
        loaded_machine m(c.cpu);
        // On Intel this is the package's logical processors divided by the threads per core,
        // rounded down: "intel 4/8" gives 8 / 2 = 4, and "intel p/t rounds down" gives 3 / 2 = 1.
        // Where leaf 0xB cannot be used or names no threads per core, the leaf 4 figure is
        // expected instead, so nothing is divided by zero.
        EXPECT_EQ(m.count(COUNT_CORES), c.cores);
        // Threads can still come from leaf 0xB.1 when the core count cannot: "intel 0xB.0 no t"
        // expects 4 cores from leaf 4 beside 8 threads. Only the low 16 bits count, so 0xFFFF0010
        // is 16.
        EXPECT_EQ(m.count(COUNT_THREADS), c.threads);
        // On Intel this stays the leaf 4 figure whatever leaf 0xB says. On AMD it is two to the
        // power of ECX bits 15:12 when they are not zero: 0x18001 gives 2 to the 8th = 256, with
        // bit 16 ignored, while the cores are 1 + 1 = 2. With those bits zero it equals the core
        // count.
        EXPECT_EQ(m.count(COUNT_CORE_IDS), c.core_ids);
        // The printer is given the numbers of the table, not those just probed, so a fault in the
        // counting and one in the formatting show up as separate failures.
        EXPECT_EQ(stdout_of([&] { print_core_counts(c.cores, c.threads); }), c.fragment);
    }
}

// The decoder on literal leaves: each vendor's rule for each kind, the gates before it, and
// the registers a rule does not read set to all ones.
TEST(CoresDecoders, EveryRule) {
    constexpr uint32_t ALL = 0xFFFFFFFF;
    // All ones instead of zeros, because a decoder that looked at a register outside its rule
    // would then get a large count, where a zero could pass unnoticed.
    constexpr cpuid_regs UNREAD = {ALL, ALL, ALL, ALL};
    constexpr uint32_t HTT_BIT = 1U << 28;
    struct decoder_case {
        const char* name;
        vendor_code_t vendor;
        uint32_t leaf1_edx;
        // As the rows use it, the order is: leaf 4 present and its registers, leaf 0xB present and
        // its subleaves 0 and 1, leaf 0x80000008 present and its registers, then leaf 1. The
        // decoder relies on the flags, so registers behind a false flag are set to UNREAD.
        core_leaves leaves;
        uint32_t cores, threads, core_ids;
    };
    // Only EAX is meaningful: 7 in bits 31:26 stands for 8 core IDs. The case "intel leaf 4 only"
    // sets the bits below the field as well and still expects 3 + 1 = 4.
    const cpuid_regs q8 = {7U << 26, ALL, ALL, ALL};  // leaf 4: 8 core IDs
    // clang-format off
    const decoder_case cases[] = {
        {"no multi-threading",   VENDOR_INTEL, ~HTT_BIT, {true, q8, true, {1, 2, ALL, ALL}, {4, 8, ALL, ALL}, true, UNREAD, UNREAD}, 1, 1, 1},
        {"other vendor",         VENDOR_CENTAUR, HTT_BIT, {true, q8, true, {1, 2, ALL, ALL}, {4, 8, ALL, ALL}, true, UNREAD, UNREAD}, 1, 1, 1},
        {"intel without leaf 4", VENDOR_INTEL, HTT_BIT, {false, UNREAD, true, UNREAD, UNREAD, true, UNREAD, UNREAD}, 1, 1, 1},
        {"intel leaf 4 only",    VENDOR_INTEL, HTT_BIT, {true, {0x0FFFFFFF | 3U << 26, ALL, ALL, ALL}, false, UNREAD, UNREAD, true, UNREAD, UNREAD}, 4, 4, 4},
        {"intel 4/8",            VENDOR_INTEL, HTT_BIT, {true, q8, true, {1, 0xFFFF0002, ALL, ALL}, {4, 0xFFFF0008, ALL, ALL}, true, UNREAD, UNREAD}, 4, 8, 8},
        {"intel 0xB.0 invalid",  VENDOR_INTEL, HTT_BIT, {true, q8, true, {0, 0, ALL, ALL}, UNREAD, true, UNREAD, UNREAD}, 8, 8, 8},
        {"intel 0xB.1 invalid",  VENDOR_INTEL, HTT_BIT, {true, q8, true, {1, 2, ALL, ALL}, {0, 0, ALL, ALL}, true, UNREAD, UNREAD}, 8, 8, 8},
        {"intel no threads/core",VENDOR_INTEL, HTT_BIT, {true, q8, true, {1, 0, ALL, ALL}, {4, 6, ALL, ALL}, true, UNREAD, UNREAD}, 8, 6, 8},
        {"intel rounds down",    VENDOR_INTEL, HTT_BIT, {true, q8, true, {1, 2, ALL, ALL}, {4, 7, ALL, ALL}, true, UNREAD, UNREAD}, 3, 7, 8},
        {"amd nc, id bits",      VENDOR_AMD, HTT_BIT, {true, UNREAD, true, UNREAD, UNREAD, true, {ALL, ALL, 0xFFFF2F03, ALL}, UNREAD}, 4, 4, 4},
        {"amd id bits widen",    VENDOR_AMD, HTT_BIT, {true, UNREAD, true, UNREAD, UNREAD, true, {ALL, ALL, 0x00003002, ALL}, UNREAD}, 3, 3, 8},
        {"amd leaf 1",           VENDOR_AMD, HTT_BIT, {true, UNREAD, true, UNREAD, UNREAD, false, UNREAD, {ALL, 0xFF06FFFF, ALL, ALL}}, 6, 6, 6},
    };
    // clang-format on
    for (const decoder_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The AMD rows show which bits count: in 0xFFFF2F03 the low byte 3 gives 4 cores and bits
        // 15:12, which are 2, give 4 core IDs, while the ones around them change nothing. Without
        // leaf 0x80000008, 0xFF06FFFF in leaf 1 EBX gives 6 from bits 23:16.
        EXPECT_EQ(decode_core_count(c.vendor, c.leaf1_edx, COUNT_CORES, c.leaves), c.cores);
        EXPECT_EQ(decode_core_count(c.vendor, c.leaf1_edx, COUNT_THREADS, c.leaves), c.threads);
        EXPECT_EQ(decode_core_count(c.vendor, c.leaf1_edx, COUNT_CORE_IDS, c.leaves), c.core_ids);
    }
}

// Runs the same table through the whole program, where the leaf limits, the probe and the printer
// have to agree, and not just each of them on its own.
TEST(CoresReport, FragmentOpensTheCoresLine) {
    for (const core_case& c : core_cases) {
        SCOPED_TRACE(c.name);
        const replay_result r = replay(machine_text(c.cpu), {"/s"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string line = one_line_with(r.out, "CPU cores: ");
        // rfind with position 0 is a test for a prefix. Including the "; L1 cache = " that follows
        // is what fixes the end of the fragment: "CPU cores: 4" alone would also match a line that
        // starts with "CPU cores: 4/8".
        EXPECT_EQ(line.rfind(std::string(c.fragment) + "; L1 cache = ", 0), 0U) << line;
    }
}

// Guards against a count being remembered between calls: the second machine has to be asked
// afresh, although the identification record stays that of the first.
TEST(CoresCounts, AsksTheProcessorOnEveryCall) {
    const cpu_desc before{
        INTEL, 0xB, NO_EXT, 0x306C3, 0, HTT, leaf4_cores(7) + topology(1, 2, 4, 8)};
    // Differs from the first description only in the topology leaves: leaf 4 now gives 1 + 1 = 2
    // core IDs, and leaf 0xB gives 2 logical processors at 1 thread per core, so 2 cores.
    const cpu_desc after{
        INTEL, 0xB, NO_EXT, 0x306C3, 0, HTT, leaf4_cores(1) + topology(1, 1, 4, 2)};
    loaded_machine m(before);
    EXPECT_EQ(m.count(COUNT_CORES), 4U);
    EXPECT_EQ(m.count(COUNT_CORE_IDS), 8U);
    // The same identification, another answer to leaves 4 and 0xB.
    recorded_machine other(parsed(machine_text(after)));
    // A count kept from the first machine would show here as 4 cores, 8 threads or 8 core IDs
    // instead of 2.
    EXPECT_EQ(m.count_on(other, COUNT_CORES), 2U);
    EXPECT_EQ(m.count_on(other, COUNT_THREADS), 2U);
    EXPECT_EQ(m.count_on(other, COUNT_CORE_IDS), 2U);
}

// ---------------------------------------------------------------------------------------
// Descriptor table

struct descriptor_group {
    uint8_t level;
    uint32_t kb;
    uint16_t ways;
    // The bytes that share one level, size and associativity. A byte may appear in one group only,
    // which the table test checks.
    std::vector<uint8_t> descriptors;
};

// clang-format off
const descriptor_group descriptor_groups[] = {
    {1,     8,  2, {0x0A}},
    {1,     8,  4, {0x06, 0x66}},
    {1,    16,  4, {0x08, 0x0C, 0x0D, 0x67}},
    {1,    16,  8, {0x60}},
    {1,    24,  6, {0x0E}},
    {1,    32,  4, {0x09, 0x68}},
    {1,    32,  8, {0x2C, 0x30, 0x31}},
    {2,   128,  2, {0x3B}},
    {2,   128,  4, {0x39, 0x41}},
    {2,   128,  8, {0x79, 0x81}},
    {2,   192,  6, {0x3A}},
    {2,   256,  4, {0x3C, 0x42}},
    {2,   256,  8, {0x21, 0x7A, 0x82}},
    {2,   384,  6, {0x3D}},
    {2,   512,  2, {0x7F}},
    {2,   512,  4, {0x3E, 0x43, 0x86}},
    {2,   512,  8, {0x7B, 0x83}},
    {2,  1024,  4, {0x44, 0x76, 0x78}},
    {2,  1024,  8, {0x7C, 0x84, 0x87}},
    {2,  2048,  4, {0x45}},
    {2,  2048,  8, {0x7D, 0x85}},
    {2,  3072, 12, {0x48}},
    {2,  6144, 24, {0x4E}},
    {3,   512,  4, {0x22, 0xD0}},
    {3,  1024,  4, {0xD1}},
    {3,  1024,  8, {0x23, 0xD6}},
    {3,  1536, 12, {0xDC}},
    {3,  2048,  4, {0xD2}},
    {3,  2048,  8, {0x25, 0xD7}},
    {3,  2048, 16, {0xE2}},
    {3,  3072, 12, {0xDD}},
    {3,  4096,  4, {0x46}},
    {3,  4096,  8, {0x29, 0xD8}},
    {3,  4096, 16, {0x49, 0xE3}},
    {3,  6144, 12, {0x4A, 0xDE}},
    {3,  8192,  8, {0x47}},
    {3,  8192, 16, {0x4B, 0xE4}},
    {3, 12288, 12, {0x4C}},
    {3, 12288, 24, {0xEA}},
    {3, 16384, 16, {0x4D}},
    {3, 18432, 24, {0xEB}},
    {3, 24576, 24, {0xEC}},
};
// clang-format on

TEST(CachesDescriptors, WholeTable) {
    // Gathers the bytes as they are checked. It serves three purposes: a byte listed twice fails
    // on insertion, the total is compared at the end, and the second loop uses it to find the
    // bytes that must decode to nothing.
    std::set<uint8_t> listed;
    for (const descriptor_group& g : descriptor_groups) {
        for (const uint8_t d : g.descriptors) {
            // unsigned{d} is needed because a stream prints a uint8_t as a character, not as a
            // number.
            SCOPED_TRACE(testing::Message() << "descriptor 0x" << std::hex << unsigned{d});
            EXPECT_TRUE(listed.insert(d).second) << "listed twice";
            const cache_descriptor c = decode_cache_descriptor(d);
            EXPECT_EQ(c.level, g.level);
            EXPECT_EQ(c.kb, g.kb);
            EXPECT_EQ(c.ways, g.ways);
        }
    }
    // Notices a row lost from the table above: its bytes would otherwise move silently to the
    // second loop, whose failures would point at the decoder. When a descriptor is added, this
    // number has to change with the table.
    EXPECT_EQ(listed.size(), 69U);
    // Every other byte names no cache.
    for (unsigned d = 0; d <= 0xFF; ++d) {
        // The 256 - 69 = 187 bytes left over are checked here. The counter is wider than a byte
        // because a uint8_t could never exceed 0xFF and the loop would not end.
        if (listed.count(static_cast<uint8_t>(d)) != 0) continue;
        SCOPED_TRACE(testing::Message() << "descriptor 0x" << std::hex << d);
        const cache_descriptor c = decode_cache_descriptor(static_cast<uint8_t>(d));
        EXPECT_EQ(c.level, 0U);
        EXPECT_EQ(c.kb, 0U);
        EXPECT_EQ(c.ways, 0U);
    }
}

// The table test already covers these bytes. Naming them here records one example of each reason
// for which a byte adds no cache.
TEST(CachesDescriptors, NonCacheBytes) {
    // null, a TLB code, a code missing from the table, and the "use leaf 4" code
    const uint8_t non_cache[] = {0x00, 0x01, 0x70, 0xFF};
    for (const uint8_t d : non_cache) {
        const cache_descriptor c = decode_cache_descriptor(d);
        EXPECT_EQ(c.level, 0U) << unsigned{d};
        EXPECT_EQ(c.kb, 0U) << unsigned{d};
        EXPECT_EQ(c.ways, 0U) << unsigned{d};
    }
}

// ---------------------------------------------------------------------------------------
// Cache decoders on literal register values

enum cache_method : uint8_t { EXT_L1, EXT_L2_L3, LEAF4, LEAF2, PENTIUM };

struct decoder_case {
    const char* name;
    cache_method method;
    // The entries of one case are decoded in order into the same cache_levels, so several leaf 4
    // subleaves add up as they would in a real walk. The other methods need a single entry.
    std::vector<cpuid_regs> regs;  // leaf 4: the subleaves in order; PENTIUM: EAX the CPU ID
    level_figures l1, l2, l3;
    int ended;  // leaf 4: the subleaf that ends the list, -1 for none
};

// One leaf 4 subleaf.
cpuid_regs cache4(uint32_t type, uint32_t level, uint32_t ways, uint32_t line, uint32_t sets) {
    // The same encoding as leaf4, but as registers for a direct call. With sets given as 0, ECX
    // wraps to 0xFFFFFFFF and the decoder's set count wraps back to 0, which is how "size wraps at
    // 32 bits" gets a level 3 cache of 0 kB with 1 way.
    return {type | level << 5, (ways - 1) << 22 | (line - 1), sets - 1, 0};
}

constexpr uint32_t ALL = 0xFFFFFFFF;  // registers a decoder must not look at

TEST(CachesDecoders, EveryMethod) {
    // clang-format off
    const decoder_case cases[] = {
        {"L1 2-way each",         EXT_L1,    {{ALL, ALL, 0x40020140, 0x40020140}}, {128, 2},   {0, 0},     {0, 0},      -1},
        {"L1 data more ways",     EXT_L1,    {{ALL, ALL, 0x20080140, 0x40020140}}, {96, 8},    {0, 0},     {0, 0},      -1},
        {"L1 code more ways",     EXT_L1,    {{ALL, ALL, 0x40020140, 0x40FF0140}}, {128, 255}, {0, 0},     {0, 0},      -1},
        {"L1 field tops",         EXT_L1,    {{ALL, ALL, 0x81800140, 0x81030140}}, {258, 128}, {0, 0},     {0, 0},      -1},
        {"L2 and L3",             EXT_L2_L3, {{ALL, ALL, 0x02006000, 0x0020A000}}, {0, 0},     {512, 8},   {4096, 32},  -1},
        {"L2 and L3 field tops",  EXT_L2_L3, {{ALL, ALL, 0x80018040, 0x80058000}}, {0, 0},     {32769, 16},{4194816, 16}, -1},
        {"fully associative",     EXT_L2_L3, {{ALL, ALL, 0x0100F040, 0x0040F000}}, {0, 0},     {256, 256}, {8192, 256}, -1},
        {"reserved codes",        EXT_L2_L3, {{ALL, ALL, 0x01003040, 0x00409000}}, {0, 0},     {256, 255}, {8192, 255}, -1},
        {"code 0, L3 size 0",     EXT_L2_L3, {{ALL, ALL, 0x00400000, 0x0003E000}}, {0, 0},     {64, 0},    {0, 128},    -1},
        {"leaf 4 four caches",    LEAF4,     {cache4(1, 1, 8, 64, 64), cache4(2, 1, 4, 64, 128), cache4(3, 2, 4, 64, 1024),
                                              cache4(3, 3, 16, 64, 8192), {0, ALL, ALL, ALL}},
                                                                                   {64, 8},    {256, 4},   {8192, 16},  4},
        {"type 0 with a level",   LEAF4,     {cache4(1, 1, 8, 64, 64), cache4(0, 2, 8, 64, 64), cache4(3, 2, 4, 64, 1024)},
                                                                                   {32, 8},    {0, 0},     {0, 0},      1},
        {"levels 0, 4 and 7",     LEAF4,     {cache4(1, 0, 8, 64, 64), cache4(3, 4, 16, 64, 4096), cache4(3, 7, 16, 64, 4096),
                                              cache4(1, 1, 8, 64, 64)},            {32, 8},    {0, 0},     {0, 0},      -1},
        {"partitions",            LEAF4,     {{0x61, 7 << 22 | 1 << 12 | 63, 63, ALL}},
                                                                                   {0, 0},     {0, 0},     {64, 8},     -1},
        {"ways above 255",        LEAF4,     {cache4(3, 2, 300, 64, 64), cache4(3, 2, 64, 64, 64)},
                                                                                   {0, 0},     {1456, 300},{0, 0},      -1},
        {"leaf 4 field tops",     LEAF4,     {{0x43, 1 << 22 | 0x201 << 12 | 0x800, 0, ALL}, cache4(3, 3, 513, 64, 1)},
                                                                                   {0, 0},     {2057, 2},  {32, 513},   -1},
        {"size wraps at 32 bits", LEAF4,     {cache4(3, 2, 1024, 4096, 0x100001), cache4(3, 3, 1, 64, 0)},
                                                                                   {0, 0},     {4096, 1024}, {0, 1},    -1},
        {"leaf 2 example",        LEAF2,     {{0x03020101, 0, 0, 0x0C040843}},     {32, 4},    {512, 4},   {0, 0},      -1},
        {"later byte sets ways",  LEAF2,     {{0x000A0C01, 0, 0, 0}},              {24, 2},    {0, 0},     {0, 0},      -1},
        {"registers in turn",     LEAF2,     {{0x00000001, 0x0000000A, 0x0C000000, 0x0A000000}},
                                                                                   {32, 2},    {0, 0},     {0, 0},      -1},
        {"count byte skipped",    LEAF2,     {{0x0000002C, 0, 0, 0}},              {0, 0},     {0, 0},     {0, 0},      -1},
        {"pentium 0x543",         PENTIUM,   {{0x543, 0, 0, 0}},                   {32, 4},    {0, 0},     {0, 0},      -1},
        {"pentium 0x525",         PENTIUM,   {{0x525, 0, 0, 0}},                   {16, 2},    {0, 0},     {0, 0},      -1},
        {"pentium 0x500",         PENTIUM,   {{0x500, 0, 0, 0}},                   {16, 2},    {0, 0},     {0, 0},      -1},
        {"pentium 0x582",         PENTIUM,   {{0x582, 0, 0, 0}},                   {32, 4},    {0, 0},     {0, 0},      -1},
        {"past the P5: 0x583",    PENTIUM,   {{0x583, 0, 0, 0}},                   {0, 0},     {0, 0},     {0, 0},      -1},
        {"486: 0x4FF",            PENTIUM,   {{0x4FF, 0, 0, 0}},                   {0, 0},     {0, 0},     {0, 0},      -1},
        {"overdrive type 0x1531", PENTIUM,   {{0x1531, 0, 0, 0}},                  {0, 0},     {0, 0},     {0, 0},      -1},
    };
    // clang-format on
    for (const decoder_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to start at zero for each case, because the decoders add sizes to what is already
        // there.
        cache_levels levels = {};
        int ended = -1;
        // Stops at the subleaf that ends the leaf 4 list, so what follows must not be counted: in
        // "type 0 with a level" the level 2 cache after the end leaves that level at zero.
        for (size_t i = 0; i < c.regs.size() && ended < 0; ++i) {
            switch (c.method) {
                case EXT_L1:
                    // ECX describes the data cache and EDX the instruction cache, each with the
                    // size in kB in bits 31:24 and the ways in bits 23:16. Sizes are added and the
                    // larger associativity wins: 0x20080140 with 0x40020140 gives 32 + 64 = 96 kB
                    // and 8 ways.
                    decode_extended_l1(c.regs[i], levels);
                    break;
                case EXT_L2_L3:
                    // ECX has the L2 size in kB in bits 31:16, while EDX counts L3 in units of 512
                    // kB from bit 18. In 0x0020A000 that field is 8, so 4096 kB, and the
                    // associativity code 0xA in bits 15:12 means 32 ways. Bits 17:16 are outside
                    // the size, hence 0x0003E000 has size 0.
                    decode_extended_l2_l3(c.regs[i], levels);
                    break;
                case LEAF4:
                    // The size is ways * partitions * line size * sets, in whole kB: "leaf 4 field
                    // tops" has 2 * 514 * 2049 * 1 = 2106372 bytes, which gives 2057. A level
                    // outside 1 to 3 adds nothing but does not end the list; only type 0 does,
                    // even when its level field is set. Caches of one level add up and keep the
                    // larger number of ways.
                    if (!decode_leaf4_cache(c.regs[i], levels)) ended = static_cast<int>(i);
                    break;
                case LEAF2:
                    // Bytes are taken from the lowest up, through EAX, EBX, ECX and EDX, leaving
                    // out the low byte of EAX, which is a count. Sizes add up, but here the last
                    // descriptor sets the ways even if it has fewer: 0x000A0C01 is 16 kB 4-way,
                    // then 8 kB 2-way, giving 24 kB 2-way.
                    decode_leaf2(c.regs[i], levels);
                    break;
                case PENTIUM:
                    // Works from the CPU ID alone. The cases fix the upper edge of the rule
                    // between 0x582, which still gets 32 kB 4-way, and 0x583, which gets nothing;
                    // family 4 and a non-zero processor type also get nothing.
                    decode_pentium_caches(c.regs[i].eax, levels);
                    break;
            }
        }
        const level_figures figures[3] = {c.l1, c.l2, c.l3};
        // levels is indexed by the level itself and figures from zero, hence the level - 1.
        for (unsigned level = 1; level <= 3; ++level) {
            EXPECT_EQ(levels.kb[level], figures[level - 1].kb) << "level " << level;
            EXPECT_EQ(levels.ways[level], figures[level - 1].ways) << "level " << level;
        }
        // Checked for the other methods as well, where it stays -1. For leaf 4 it tells a list
        // that was properly ended from one whose entries merely ran out.
        EXPECT_EQ(ended, c.ended);
    }
}

// ---------------------------------------------------------------------------------------
// Cache probe

struct cache_case {
    const char* name;
    cpu_desc cpu;
    level_figures l1, l2, l3;
};

// The low byte of eax is the count and not a descriptor, so the first descriptor goes in bits
// 15:8.
std::string leaf2(uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx) {
    return leaf(2, 0, eax, ebx, ecx, edx);
}
// ecx is the L1 data cache and edx the L1 instruction cache. EAX and EBX are recorded as zero,
// since no cache figure is taken from them.
std::string ext5(uint32_t ecx, uint32_t edx) { return leaf(0x80000005, 0, 0, 0, ecx, edx); }
// ecx is the L2 cache and edx the L3 cache, each with its associativity code in bits 15:12.
std::string ext6(uint32_t ecx, uint32_t edx) { return leaf(0x80000006, 0, 0, 0, ecx, edx); }

// L1 data 32 kB 8-way, L1 instruction 32 kB 4-way, L2 256 kB 4-way, L3 8 MB 16-way.
const std::string leaf4_four_caches = leaf4(0, 1, 1, 8, 64, 64) + leaf4(1, 2, 1, 4, 64, 128) +
                                      leaf4(2, 3, 2, 4, 64, 1024) + leaf4(3, 3, 3, 16, 64, 8192);

// The same leaf 2 (L1 16 kB 4-way through 0x0C, L2 512 kB 4-way through 0x43) and
// extended leaves (L1 64+64 kB 2-way, L2 256 kB 8-way, L3 2 MB 4-way) for the method choice.
const std::string both_methods =
    leaf2(0x00430C01, 0, 0, 0) + ext5(0x40020140, 0x40020140) + ext6(0x01006040, 0x00104000);

const char* const CENTAUR = "CentaurHauls";
const char* const HYGON = "HygonGenuine";
// The blanks are part of the vendor string and bring it to the twelve characters that machine_text
// reads.
const char* const SHANGHAI = "  Shanghai  ";

// clang-format off
const cache_case cache_cases[] = {
    // leaf 2
    {"leaf 2 example",           {INTEL, 2, NO_EXT, 0x686, 0, 0, leaf2(0x03020101, 0, 0, 0x0C040843)},      {32, 4}, {512, 4}, {0, 0}},
    {"leaf 2 0x0C then 0x0A",    {INTEL, 2, NO_EXT, 0x686, 0, 0, leaf2(0x000A0C01, 0, 0, 0)},               {24, 2}, {0, 0},   {0, 0}},
    {"leaf 2 0x0A then 0x0C",    {INTEL, 2, NO_EXT, 0x686, 0, 0, leaf2(0x000C0A01, 0, 0, 0)},               {24, 4}, {0, 0},   {0, 0}},
    {"leaf 2 registers in turn", {INTEL, 3, NO_EXT, 0x6B1, 0, 0, leaf2(0x00000001, 0x0000000A, 0x0C000000, 0x0A000000)},
                                                                                                             {32, 2}, {0, 0},   {0, 0}},
    {"leaf 2 bit 31 set",        {INTEL, 2, NO_EXT, 0x686, 0, 0, leaf2(0x80000001, 0x80000022, 0, 0x8000002C)},
                                                                                                             {32, 8}, {0, 0},   {512, 4}},
    {"leaf 2 with TLB codes",    {INTEL, 2, NO_EXT, 0xF29, 0, 0, leaf2(0x665B5001, 0, 0, 0x007C7040)},      {8, 4},  {1024, 8},{0, 0}},
    // leaf 4
    {"leaf 4 sums L1",           {INTEL, 4, NO_EXT, 0x106A5, 0, 0, leaf4_four_caches},                      {64, 8}, {256, 4}, {8192, 16}},
    {"leaf 4 larger ways, 4 1st",{INTEL, 4, NO_EXT, 0x106A5, 0, 0, leaf4(0, 1, 1, 4, 64, 64) + leaf4(1, 2, 1, 2, 64, 64)},
                                                                                                             {24, 4}, {0, 0},   {0, 0}},
    {"leaf 4 larger ways, 2 1st",{INTEL, 4, NO_EXT, 0x106A5, 0, 0, leaf4(0, 1, 1, 2, 64, 64) + leaf4(1, 2, 1, 4, 64, 64)},
                                                                                                             {24, 4}, {0, 0},   {0, 0}},
    {"leaf 4 skips level 0, 4+", {INTEL, 4, NO_EXT, 0x106A5, 0, 0,
                                  leaf4(0, 1, 0, 8, 64, 64) + leaf4(1, 3, 4, 16, 64, 4096) + leaf4(2, 3, 7, 16, 64, 4096) +
                                  leaf4(3, 1, 1, 8, 64, 64) + leaf4(4, 0, 2, 4, 64, 1024) + leaf4(5, 3, 2, 4, 64, 1024)},
                                                                                                             {32, 8}, {0, 0},   {0, 0}},
    {"leaf 4 levels 5 and 6",    {INTEL, 4, NO_EXT, 0x106A5, 0, 0,
                                  leaf4(0, 1, 5, 8, 64, 64) + leaf4(1, 2, 6, 8, 64, 64) + leaf4(2, 3, 5, 16, 64, 4096) +
                                  leaf4(3, 3, 6, 16, 64, 4096) + leaf4(4, 3, 4, 16, 64, 4096) + leaf4(5, 3, 7, 16, 64, 4096) +
                                  leaf(4, 6, 0x363, 15 << 22 | 63, 8191, 0)},                                {0, 0},  {0, 0},   {8192, 16}},
    {"leaf 4 walk ends at type 0 with a level", {INTEL, 4, NO_EXT, 0x106A5, 0, 0,
                                  leaf(4, 0, 0x30, 7 << 22 | 63, 63, 0) + leaf(4, 1, 0x20, 7 << 22 | 63, 63, 0) +
                                  leaf4(2, 3, 2, 4, 64, 1024)},                                              {32, 8}, {0, 0},   {0, 0}},
    {"leaf 4 field tops",        {INTEL, 4, NO_EXT, 0x106A5, 0, 0,
                                  leaf(4, 0, 0x43, 1 << 22 | 0x201 << 12 | 0x800, 0, 0) + leaf4(1, 3, 3, 513, 64, 1)},
                                                                                                             {0, 0},  {2057, 2}, {32, 513}},
    {"leaf 4 ways above 255",    {INTEL, 4, NO_EXT, 0x106A5, 0, 0, leaf4(0, 3, 2, 300, 64, 64) + leaf4(1, 3, 2, 64, 64, 64)},
                                                                                                             {0, 0},  {1456, 300}, {0, 0}},
    {"leaf 4 1024 ways",         {INTEL, 4, NO_EXT, 0x106A5, 0, 0, leaf4(0, 3, 3, 1024, 64, 1)},            {0, 0},  {0, 0},   {64, 1024}},
    {"leaf 4 partitions",        {INTEL, 4, NO_EXT, 0x106A5, 0, 0, leaf(4, 0, 0x61, 7 << 22 | 1 << 12 | 63, 63, 0)},
                                                                                                             {0, 0},  {0, 0},   {64, 8}},
    // method choice for Intel by highest standard leaf
    {"intel max leaf 3: leaf 2", {INTEL, 3, NO_EXT, 0x6B1, 0, 0, leaf2(0x00430C01, 0, 0, 0) + leaf4_four_caches},
                                                                                                             {16, 4}, {512, 4}, {0, 0}},
    {"intel max leaf 4: leaf 4", {INTEL, 4, NO_EXT, 0xF29, 0, 0, leaf2(0x00430C01, 0, 0, 0) + leaf4_four_caches},
                                                                                                             {64, 8}, {256, 4}, {8192, 16}},
    // extended leaves
    {"amd highest ext 5",        {AMD, 1, 0x80000005, 0x630, 0, 0, ext5(0x40020140, 0x40FF0140) + ext6(0x01006040, 0x00104000)},
                                                                                                             {128, 255}, {0, 0}, {0, 0}},
    {"amd L1 2-way each",        {AMD, 1, 0x80000006, 0x630, 0, 0, ext5(0x40020140, 0x40020140)},           {128, 2}, {0, 0},  {0, 0}},
    {"amd L1 larger ways",       {AMD, 1, 0x80000006, 0x630, 0, 0, ext5(0x20080140, 0x40020140)},           {96, 8},  {0, 0},  {0, 0}},
    {"amd L1 field tops",        {AMD, 1, 0x80000005, 0x630, 0, 0, ext5(0x81800140, 0x81030140)},           {258, 128}, {0, 0}, {0, 0}},
    {"amd L2 and L3 field tops", {AMD, 1, 0x80000006, 0xF4A, 0, 0, ext5(0, 0) + ext6(0x80018040, 0x80058000)},
                                                                                                             {0, 0}, {32769, 16}, {4194816, 16}},
    {"amd L2 and L3",            {AMD, 1, 0x80000006, 0xF4A, 0, 0, ext5(0, 0) + ext6(0x02006000, 0x0020A000)},
                                                                                                             {0, 0}, {512, 8}, {4096, 32}},
    {"amd fully associative",    {AMD, 1, 0x80000006, 0xF4A, 0, 0, ext5(0, 0) + ext6(0x0100F040, 0x0040F000)},
                                                                                                             {0, 0}, {256, 256}, {8192, 256}},
    {"amd L3 size 0, code 0xE",  {AMD, 1, 0x80000006, 0xF4A, 0, 0, ext5(0, 0) + ext6(0x00400000, 0x0003E000)},
                                                                                                             {0, 0}, {64, 0},  {0, 128}},
    // vendor and method choice
    {"amd with ext leaves",      {AMD, 2, 0x80000008, 0xF4A, 0, 0, both_methods},                           {128, 2}, {256, 8}, {2048, 4}},
    {"amd without 0x80000005",   {AMD, 2, 0x80000004, 0xF4A, 0, 0, both_methods},                           {16, 4},  {512, 4}, {0, 0}},
    {"centaur with ext leaves",  {CENTAUR, 2, 0x80000006, 0x6A9, 0, 0, both_methods},                       {128, 2}, {256, 8}, {2048, 4}},
    {"hygon uses leaf 2",        {HYGON, 2, 0x80000008, 0x900F22, 0, 0, both_methods},                      {16, 4},  {512, 4}, {0, 0}},
    {"shanghai uses leaf 2",     {SHANGHAI, 2, 0x80000008, 0x6F1, 0, 0, both_methods},                      {16, 4},  {512, 4}, {0, 0}},
    {"other vendor max leaf 1",  {"CyrixInstead", 1, NO_EXT, 0x524, 0, 0, leaf2(0x00430C01, 0, 0, 0)},      {0, 0},   {0, 0},   {0, 0}},
    // Pentium rule: Intel without leaf 2
    {"pentium 0x543",            {INTEL, 1, NO_EXT, 0x543, 0, 0, ""},                                       {32, 4}, {0, 0},   {0, 0}},
    {"pentium 0x525",            {INTEL, 1, NO_EXT, 0x525, 0, 0, ""},                                       {16, 2}, {0, 0},   {0, 0}},
    {"pentium 0x582",            {INTEL, 1, NO_EXT, 0x582, 0, 0, ""},                                       {32, 4}, {0, 0},   {0, 0}},
    {"pentium 0x583",            {INTEL, 1, NO_EXT, 0x583, 0, 0, ""},                                       {0, 0},  {0, 0},   {0, 0}},
    {"pentium 0x500",            {INTEL, 1, NO_EXT, 0x500, 0, 0, ""},                                       {16, 2}, {0, 0},   {0, 0}},
    {"486 0x4FF",                {INTEL, 1, NO_EXT, 0x4FF, 0, 0, ""},                                       {0, 0},  {0, 0},   {0, 0}},
    {"pentium reserved bits",    {INTEL, 1, NO_EXT, 0xF000C543, 0, 0, ""},                                  {32, 4}, {0, 0},   {0, 0}},
    {"pentium overdrive type",   {INTEL, 1, NO_EXT, 0x1531, 0, 0, ""},                                      {0, 0},  {0, 0},   {0, 0}},
    {"intel max leaf 2: leaf 2", {INTEL, 2, NO_EXT, 0x543, 0, 0, leaf2(0x00000001, 0, 0, 0)},               {0, 0},  {0, 0},   {0, 0}},
};
// clang-format on

TEST(CachesProbe, EveryLevel) {
    for (const cache_case& c : cache_cases) {
        SCOPED_TRACE(c.name);
        // The rows also fix the choice of method. Intel uses leaf 4 from a highest leaf of 4, leaf
        // 2 below that, and the Pentium rule when the highest leaf is 1. AMD and Centaur use the
        // extended leaves once 0x80000005 is announced, and AMD falls back to leaf 2 without it.
        // Hygon and Shanghai get leaf 2 even with extended leaves present.
        loaded_machine m(c.cpu);
        cache_probe p = {};
        // The probe prints nothing: a leaf 2 warning is the printer's.
        EXPECT_EQ(stdout_of([&] { p = m.caches(); }), "");
        // A level the chosen method does not reach must be zero: with 0x80000005 as the highest
        // extended leaf, the recorded 0x80000006 is ignored and L2 and L3 stay empty.
        expect_level(p, 1, c.l1);
        expect_level(p, 2, c.l2);
        expect_level(p, 3, c.l3);
    }
}

// What the report prints for each of cache_cases, in the same order: the cores line with
// the L1 fragment, and the end of the L2 line.
struct cache_lines {
    // Repeats the name of the matching row in cache_cases. The two tables are paired by position,
    // so a row added to one has to be added to the other at the same place; the test compares the
    // names.
    const char* name;
    const char* cores;
    // Only the end of the printed line, so the test does not depend on what stands before the
    // cache figures.
    const char* l2;
};
// clang-format off
const cache_lines cache_report_lines[] = {
    {"leaf 2 example", "CPU cores: 1; L1 cache = 32kB, 4-way", "L2 cache = 512kB, 4-way"},
    {"leaf 2 0x0C then 0x0A", "CPU cores: 1; L1 cache = 24kB, 2-way", "L2 cache = 0kB, 0-way"},
    {"leaf 2 0x0A then 0x0C", "CPU cores: 1; L1 cache = 24kB, 4-way", "L2 cache = 0kB, 0-way"},
    {"leaf 2 registers in turn", "CPU cores: 1; L1 cache = 32kB, 2-way", "L2 cache = 0kB, 0-way"},
    {"leaf 2 bit 31 set", "CPU cores: 1; L1 cache = 32kB, 8-way", "L2 cache = 0kB, 0-way"},
    {"leaf 2 with TLB codes", "CPU cores: 1; L1 cache = 8kB, 4-way", "L2 cache = 1024kB, 8-way"},
    {"leaf 4 sums L1", "CPU cores: 1; L1 cache = 64kB, 8-way", "L2 cache = 256kB, 4-way"},
    {"leaf 4 larger ways, 4 1st", "CPU cores: 1; L1 cache = 24kB, 4-way", "L2 cache = 0kB, 0-way"},
    {"leaf 4 larger ways, 2 1st", "CPU cores: 1; L1 cache = 24kB, 4-way", "L2 cache = 0kB, 0-way"},
    {"leaf 4 skips level 0, 4+", "CPU cores: 1; L1 cache = 32kB, 8-way", "L2 cache = 0kB, 0-way"},
    {"leaf 4 levels 5 and 6", "CPU cores: 1; L1 cache = 0kB, 0-way", "L2 cache = 0kB, 0-way"},
    {"leaf 4 walk ends at type 0 with a level", "CPU cores: 1; L1 cache = 32kB, 8-way", "L2 cache = 0kB, 0-way"},
    {"leaf 4 field tops", "CPU cores: 1; L1 cache = 0kB, 0-way", "L2 cache = 2057kB, 2-way"},
    {"leaf 4 ways above 255", "CPU cores: 1; L1 cache = 0kB, 0-way", "L2 cache = 1456kB, 300-way"},
    {"leaf 4 1024 ways", "CPU cores: 1; L1 cache = 0kB, 0-way", "L2 cache = 0kB, 0-way"},
    {"leaf 4 partitions", "CPU cores: 1; L1 cache = 0kB, 0-way", "L2 cache = 0kB, 0-way"},
    {"intel max leaf 3: leaf 2", "CPU cores: 1; L1 cache = 16kB, 4-way", "L2 cache = 512kB, 4-way"},
    {"intel max leaf 4: leaf 4", "CPU cores: 1; L1 cache = 64kB, 8-way", "L2 cache = 256kB, 4-way"},
    {"amd highest ext 5", "CPU cores: 1; L1 cache = 128kB, 255-way", "L2 cache = 0kB, 0-way"},
    {"amd L1 2-way each", "CPU cores: 1; L1 cache = 128kB, 2-way", "L2 cache = 0kB, 0-way"},
    {"amd L1 larger ways", "CPU cores: 1; L1 cache = 96kB, 8-way", "L2 cache = 0kB, 0-way"},
    {"amd L1 field tops", "CPU cores: 1; L1 cache = 258kB, 128-way", "L2 cache = 0kB, 0-way"},
    {"amd L2 and L3 field tops", "CPU cores: 1; L1 cache = 0kB, 0-way", "L2 cache = 32769kB, 16-way"},
    {"amd L2 and L3", "CPU cores: 1; L1 cache = 0kB, 0-way", "L2 cache = 512kB, 8-way"},
    {"amd fully associative", "CPU cores: 1; L1 cache = 0kB, 0-way", "L2 cache = 256kB, 256-way"},
    {"amd L3 size 0, code 0xE", "CPU cores: 1; L1 cache = 0kB, 0-way", "L2 cache = 64kB, 0-way"},
    {"amd with ext leaves", "CPU cores: 1; L1 cache = 128kB, 2-way", "L2 cache = 256kB, 8-way"},
    {"amd without 0x80000005", "CPU cores: 1; L1 cache = 16kB, 4-way", "L2 cache = 512kB, 4-way"},
    {"centaur with ext leaves", "CPU cores: 1; L1 cache = 128kB, 2-way", "L2 cache = 256kB, 8-way"},
    {"hygon uses leaf 2", "CPU cores: 1; L1 cache = 16kB, 4-way", "L2 cache = 512kB, 4-way"},
    {"shanghai uses leaf 2", "CPU cores: 1; L1 cache = 16kB, 4-way", "L2 cache = 512kB, 4-way"},
    {"other vendor max leaf 1", "CPU cores: 1; L1 cache = 0kB, 0-way", "L2 cache = 0kB, 0-way"},
    {"pentium 0x543", "CPU cores: 1; L1 cache = 32kB, 4-way", "L2 cache = 0kB, 0-way"},
    {"pentium 0x525", "CPU cores: 1; L1 cache = 16kB, 2-way", "L2 cache = 0kB, 0-way"},
    {"pentium 0x582", "CPU cores: 1; L1 cache = 32kB, 4-way", "L2 cache = 0kB, 0-way"},
    {"pentium 0x583", "CPU cores: 1; L1 cache = 0kB, 0-way", "L2 cache = 0kB, 0-way"},
    {"pentium 0x500", "CPU cores: 1; L1 cache = 16kB, 2-way", "L2 cache = 0kB, 0-way"},
    {"486 0x4FF", "CPU cores: 1; L1 cache = 0kB, 0-way", "L2 cache = 0kB, 0-way"},
    {"pentium reserved bits", "CPU cores: 1; L1 cache = 32kB, 4-way", "L2 cache = 0kB, 0-way"},
    {"pentium overdrive type", "CPU cores: 1; L1 cache = 0kB, 0-way", "L2 cache = 0kB, 0-way"},
    {"intel max leaf 2: leaf 2", "CPU cores: 1; L1 cache = 0kB, 0-way", "L2 cache = 0kB, 0-way"},
};
// clang-format on

TEST(CachesReport, L1AndL2Lines) {
    // Fatal, because the loop indexes both tables with one counter and would read past the end of
    // the shorter one.
    ASSERT_EQ(std::size(cache_report_lines), std::size(cache_cases));
    for (std::size_t i = 0; i < std::size(cache_cases); ++i) {
        const cache_case& c = cache_cases[i];
        const cache_lines& expected = cache_report_lines[i];
        SCOPED_TRACE(c.name);
        // Stops at the first pair out of step; otherwise each later row would be compared with the
        // wrong expectation. ASSERT_STREQ compares the characters, not the two pointers.
        ASSERT_STREQ(expected.name, c.name);
        const replay_result r = replay(machine_text(c.cpu), {"/s"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(one_line_with(r.out, "CPU cores: "), expected.cores);
        const std::string l2_line = one_line_with(r.out, "L2 cache = ");
        EXPECT_TRUE(ends_with(l2_line, expected.l2)) << l2_line;
    }
}

// Leaf 0x80000006 associativity codes, for L2 (ECX) and L3 (EDX) alike.
TEST(CachesProbe, AssociativityCodes) {
    // clang-format off
    const uint16_t ways_of_code[16] = {0, 1, 2, 255, 4, 255, 8, 255, 16, 255, 32, 48, 64, 96, 128, 256};
    // clang-format on
    for (uint32_t code = 0; code < 16; ++code) {
        SCOPED_TRACE(testing::Message() << "code " << code);
        // The same code goes into bits 15:12 of both registers while the sizes stay fixed: 0x0200
        // in ECX bits 31:16 is 512 kB, and 0x00400000 >> 18 = 16 units of 512 kB is 8192 kB.
        loaded_machine m(
            cpu_desc{AMD, 1, 0x80000006, 0xF4A, 0, 0,
                     ext5(0, 0) + ext6(0x02000040 | code << 12, 0x00400040 | code << 12)});
        const cache_probe p = m.caches();
        // The size is expected unchanged for each of the 16 codes, including code 0, which gives 0
        // ways but does not clear the size.
        expect_level(p, 2, {512, ways_of_code[code]});
        expect_level(p, 3, {8192, ways_of_code[code]});
    }
}

// Carries the two special figures through to the printed text: 256 for the fully associative code
// 0xF and 255 for a reserved code. A value narrowed to 8 bits on the way would print 256 as 0.
TEST(CachesReport, FullyAssociativeAndReservedCodesPrint) {
    struct {
        uint32_t code;
        const char* l2;
    } const cases[] = {{0xF, "L2 cache = 256kB, 256-way"},
                       {0x3, "L2 cache = 256kB, 255-way"},
                       {0x5, "L2 cache = 256kB, 255-way"},
                       {0x7, "L2 cache = 256kB, 255-way"},
                       {0x9, "L2 cache = 256kB, 255-way"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.l2);
        // The L1 data cache has 0xFF in its ways field, which is a plain number there and not a
        // code. It is larger than the 2 ways of the instruction cache, so the cores line shows 64
        // + 64 = 128 kB and 255-way.
        const cpu_desc cpu{AMD,
                           1,
                           0x80000006,
                           0xF4A,
                           0,
                           0,
                           ext5(0x40FF0140, 0x40020140) + ext6(0x01000040 | c.code << 12, 0)};
        const replay_result r = replay(machine_text(cpu), {"/s"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(one_line_with(r.out, "CPU cores: "), "CPU cores: 1; L1 cache = 128kB, 255-way");
        EXPECT_TRUE(ends_with(one_line_with(r.out, "L2 cache = "), c.l2));
    }
}

// A processor that never answers with type 0 would keep the walk going for ever, so it has to stop
// by itself after subleaf 127.
TEST(CachesProbe, Leaf4WalkEndsAfter128Subleaves) {
    // 200 subleaves of 1 kB level-1 caches and never a type 0.
    std::string leaves;
    // One way of 64-byte lines and 16 sets is 1024 bytes, so the L1 total in kB equals the number
    // of subleaves that were read: 128 of the 200 on offer.
    for (uint32_t i = 0; i < 200; ++i) leaves += leaf4(i, 1, 1, 1, 64, 16);
    const cpu_desc cpu{INTEL, 4, NO_EXT, 0x106A5, 0, 0, leaves};
    {
        loaded_machine m(cpu);
        const cache_probe p = m.caches();
        expect_level(p, 1, {128, 1});
    }
    const replay_result r = replay(machine_text(cpu), {"/s"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(one_line_with(r.out, "CPU cores: "), "CPU cores: 1; L1 cache = 128kB, 1-way");
}

// A leaf 2 count above 1 makes the report print a warning between the core count and the L1
// fragment. The figures still have to be those of the single answer that was read.
TEST(CachesReport, MultipleDescriptorWarningSplitsCoresLine) {
    struct {
        uint32_t count;
        const char* warning;
    } const cases[] = {
        {0, ""},
        {1, ""},
        {2, "\nWarning: multiple cache descriptor levels (2), not supported yet.\n"},
        {255, "\nWarning: multiple cache descriptor levels (255), not supported yet.\n"},
        // a count that is also a cache descriptor adds nothing
        {0x2C, "\nWarning: multiple cache descriptor levels (44), not supported yet.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count);
        // The count goes into the low byte of EAX; above it, 0x08 gives L1 16 kB 4-way and 0x43
        // gives L2 512 kB 4-way. With a count of 0x2C, which as a descriptor means 32 kB, a
        // decoder that did not skip the byte would report 48 kB.
        const cpu_desc cpu{INTEL, 2, NO_EXT, 0x686, 0, 0, leaf2(0x00430800 | c.count, 0, 0, 0)};
        const replay_result r = replay(machine_text(cpu), {"/s"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The leading line break ties the text to the start of a line. The warning brings a line
        // break at both ends, so "; L1 cache" then opens a line of its own, and for counts 0 and 1
        // the empty string leaves one unbroken line.
        const std::string expected =
            std::string("\nCPU cores: 1") + c.warning + "; L1 cache = 16kB, 4-way\n";
        // Searched in the whole output, since the expected text can span several lines and a
        // search by line could not find it.
        EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
        // Only the first answer of leaf 2 is used.
        EXPECT_TRUE(ends_with(one_line_with(r.out, "L2 cache = "), "L2 cache = 512kB, 4-way"));
    }
}

// The line tests above look at the L1 and L2 figures only, so the L3 text is checked here by
// calling its printer with probed values. The fragment ends in a comma and a blank, without a line
// break, ready for more text on the same line.
TEST(CachesReport, L3Fragment) {
    loaded_machine m(cpu_desc{AMD, 1, 0x80000006, 0xF4A, 0, 0, ext5(0, 0) + ext6(0, 0x0020A000)});
    const cache_probe p = m.caches();
    EXPECT_EQ(stdout_of([&] { print_l3_fragment(p.levels.kb[3], p.levels.ways[3]); }),
              "L3 cache = 4096kB, 32-way, ");
}

// With an unlisted vendor, highest leaf 1 and no extended leaves, none of the four sources
// applies. The levels keep their zeros and the printers still write complete fragments instead of
// leaving them out.
TEST(CachesReport, NoMethodShowsZeros) {
    loaded_machine m(cpu_desc{"NexGenDriven", 1, NO_EXT, 0x562, 0, 0, ""});
    const cache_probe p = m.caches();
    // The leading "; " is there because this fragment continues the line that the core counts
    // opened, and it ends that line.
    EXPECT_EQ(stdout_of([&] { print_l1_fragment(p.levels.kb[1], p.levels.ways[1]); }),
              "; L1 cache = 0kB, 0-way\n");
    EXPECT_EQ(stdout_of([&] { print_l2_fragment(p.levels.kb[2], p.levels.ways[2]); }),
              "L2 cache = 0kB, 0-way\n");
}

// ---------------------------------------------------------------------------------------
// A recorded AMD EPYC guest: 15 cores, L1 64 kB 8-way, L2 512 kB 8-way, L3 256 MB with the
// reserved associativity code 9.

const char* const EPYC = "machines/live-epyc-kvm.txt";

TEST(CoresReport, EpycGuest) {
    loaded_machine m(read_file(test_path(EPYC)));
    EXPECT_EQ(m.count(COUNT_CORES), 15U);
    EXPECT_EQ(m.count(COUNT_THREADS), 15U);
    // Far above the 15 cores because it follows the width of the ID field, 2 to the 7th = 128, and
    // not the cores present. Code that sizes or steps by core IDs must not use the core count in
    // its place.
    EXPECT_EQ(m.count(COUNT_CORE_IDS), 128U);
}

TEST(CachesReport, EpycGuest) {
    {
        loaded_machine m(read_file(test_path(EPYC)));
        const cache_probe p = m.caches();
        expect_level(p, 1, {64, 8});
        expect_level(p, 2, {512, 8});
        // 256 MB is 262144 kB, which needs more than 16 bits, and 255 is the figure for a reserved
        // associativity code. The checks on the printed lines below do not cover this level.
        expect_level(p, 3, {262144, 255});
    }
    // Replays the recording from its file, so the program's own reading of it is tested as well as
    // the decoding in this process.
    const replay_result r = replay_file(test_path(EPYC), {"/s"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(one_line_with(r.out, "CPU cores: "), "CPU cores: 15; L1 cache = 64kB, 8-way");
    EXPECT_TRUE(ends_with(one_line_with(r.out, "L2 cache = "), "L2 cache = 512kB, 8-way"));
}

}  // namespace
