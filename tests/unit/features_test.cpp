// Brand index prefix, feature lines and APIC ID mask.
#include "ident/features.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "machine_text.h"
#include "replay.h"
#include "stdout_of.h"

namespace {

// Leaf 4 subleaf 0: one 8 MB, 16-way unified L3 cache.
std::string l3_cache_leaf() { return leaf(4, 0, 0x00000163, 0x03c0003f, 0x00001fff, 0); }

// The eleven feature lines; the first carries the prefix that precedes "IA64: ".
std::vector<std::string> feature_lines(const std::string& out) {
    std::vector<std::string> lines;
    const size_t at = out.find("IA64: ");
    if (at == std::string::npos) return lines;
    size_t start = out.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    for (int i = 0; i < 11 && start < out.size(); ++i) {
        const size_t end = out.find('\n', start);
        lines.push_back(out.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> features_of(const std::string& machine) {
    const replay_result r = replay(machine);
    EXPECT_EQ(r.status, 0) << r.err;
    return feature_lines(after_banner(r.out));
}

// Number of flags that print as 1 (": 1" or "/1" ending a figure).
int flags_set(const std::vector<std::string>& lines) {
    const std::regex one("(: |/)1\\b");
    int n = 0;
    for (const std::string& line : lines)
        n += static_cast<int>(std::distance(std::sregex_iterator(line.begin(), line.end(), one),
                                            std::sregex_iterator()));
    return n;
}

TEST(FeaturesIdFieldWidth, BitsNeededToNumberTheItems) {
    struct row {
        uint32_t n, width;
    };
    // clang-format off
    const row rows[] = {
        {0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4}, {16, 4}, {17, 5},
        {255, 8}, {256, 8}, {257, 9}, {32768, 15}, {32769, 16}, {0x80000000, 31},
        {0x80000001, 32}, {0xFFFFFFFF, 32},
    };
    // clang-format on
    for (const row& r : rows) EXPECT_EQ(id_field_width(r.n), r.width) << "n = " << r.n;
}

TEST(FeaturesApicIdMask, LettersForPackageCoreAndThreadBits) {
    struct row {
        uint32_t m, k;
        const char* mask;
    };
    // clang-format off
    const row rows[] = {
        {16,  8,     "PPPPCCCL"},
        {2,   2,     "PPPPPPPC"},
        {2,   1,     "PPPPPPPL"},
        {3,   4,     "PPPPPPCC"},          // more core IDs than logical processors: no L
        {0,   1,     "PPPPPPPP"},
        {0,   0,     "PPPPPPPP"},
        {1,   1,     "PPPPPPPP"},
        {255, 1,     "LLLLLLLL"},          // every bit numbers a thread
        {0,   256,   "CCCCCCCC"},
        {0,   512,   "CCCCCCCCC"},         // wider than the 8-bit ID: no P
        {0,   32768, "CCCCCCCCCCCCCCC"},   // fifteen C letters
    };
    // clang-format on
    for (const row& r : rows)
        EXPECT_EQ(apic_id_mask(r.m, r.k), r.mask) << "m = " << r.m << ", k = " << r.k;
}

TEST(FeaturesBrandIndex, NamesAndUnknownIndexes) {
    struct row {
        uint32_t index;
        const char* name;
    };
    // clang-format off
    const row rows[] = {
        {1, "Celeron"},    {2, "PIII"},       {3, "PIII Xeon"},  {4, "PIII"},
        {5, "unknown"},    {6, "PIII-M"},     {7, "Celeron-M"},  {8, "Pentium4"},
        {9, "Pentium4"},   {10, "Celeron"},   {11, "Xeon"},      {12, "Xeon MP"},
        {13, "unknown"},   {14, "Pentium4-M"},{15, "Celeron-M"}, {16, "unknown"},
        {17, "Mobile"},    {18, "Celeron-M"}, {19, "Celeron-M"}, {20, "Celeron"},
        {21, "Mobile"},    {22, "Pentium-M"}, {23, "Celeron-M"}, {24, "unknown"},
        {128, "unknown"},  {255, "unknown"},
    };
    // clang-format on
    for (const row& r : rows) EXPECT_STREQ(brand_index_name(r.index), r.name) << r.index;
}

TEST(FeaturesReport, DesktopProcessorPrintsEveryLine) {
    const replay_result r = replay_file(test_path("machines/features-desktop-avx2.txt"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> expected = {
        "L3 cache = 8192kB, 16-way, IA64: 0, EM64T: 1, VM Ext.: 1, FPU: 1, FMA: 1",
        "AVX2: 1, AVX: 1, SSE4.2: 1, SSE4.1: 1, SSSE3: 1, SSE3: 1, SSE2: 1, SSE: 1",
        "MMX: 1, AES: 1, V86 Mode Ext.: 1, XD bit: 1, Safer Mode eXt.(SMX): 1, SMEP: 1",
        "Multi-Threading: 1, Enhanced Speed Step: 1, Thermal monitor 2: 1, ACPI: 1",
        "CPU s/n: 0, Auto-TCC: 1, 4MB pages: 1, 1GB pages: 1, Page Attr. Table: 1",
        "Phys./Virtual address width: 39b/48b, PAE-36b: 1, PSE-36b: 1, Page Glob.En: 1",
        "Memory Type Range Registers (MTRR): 1, CFLUSH chsize = 8, CMPXCHG8B/16B: 1/1",
        "CMOV: 1, FXSAVE&FXSTOR: 1, PCLMULDQ: 1, MOVBE: 1, POPCNT: 1, OS/XSAVE: 1/1",
        "Debug Trace Store 32/64: 1/1, Debug Ext.: 1, RDTSC: 1, SYSENTER&SYSEXIT: 1",
        "Machine-Check Except.: 1, Machine-Check Arch. & MCG_CAP reg.: 1, CLFLUSH: 1",
        "MSR: 1, APIC/xAPIC (SMP support): 1/1, APIC ID = 3, APIC ID mask: PPPPCCCL",
    };
    EXPECT_EQ(feature_lines(after_banner(r.out)), expected);
}

// Each flag set alone on a processor with leaves 1, 7 and 0x80000001: it shows as 1 in
// exactly its own place (and nowhere else).
TEST(FeaturesReport, EachFlagComesFromItsOwnBit) {
    enum source { EDX1, ECX1, XEDX, L7 };
    struct row {
        source reg;
        unsigned bit;
        const char* shown;
    };
    // clang-format off
    const row rows[] = {
        {EDX1, 30, "IA64: 1"},
        {XEDX, 29, "EM64T: 1"},
        {ECX1,  5, "VM Ext.: 1"},
        {EDX1,  0, "FPU: 1"},
        {ECX1, 12, "FMA: 1"},
        {L7,    5, "AVX2: 1"},                         // with the AVX bit that enables leaf 7
        {ECX1, 28, ", AVX: 1"},
        {ECX1, 20, "SSE4.2: 1"},
        {ECX1, 19, "SSE4.1: 1"},
        {ECX1,  9, "SSSE3: 1"},
        {ECX1,  0, " SSE3: 1"},
        {EDX1, 26, "SSE2: 1"},
        {EDX1, 25, " SSE: 1"},
        {EDX1, 23, "MMX: 1"},
        {ECX1, 25, "AES: 1"},
        {EDX1,  1, "V86 Mode Ext.: 1"},
        {XEDX, 20, "XD bit: 1"},
        {ECX1,  6, "Safer Mode eXt.(SMX): 1"},
        {L7,    7, "SMEP: 1"},
        {EDX1, 28, "Multi-Threading: 1"},
        {ECX1,  7, "Enhanced Speed Step: 1"},
        {ECX1,  8, "Thermal monitor 2: 1"},
        {EDX1, 22, "ACPI: 1"},
        {EDX1, 18, "CPU s/n: 1"},
        {EDX1, 29, "Auto-TCC: 1"},
        {EDX1,  3, "4MB pages: 1"},
        {XEDX, 26, "1GB pages: 1"},
        {EDX1, 16, "Page Attr. Table: 1"},
        {EDX1,  6, "Physical Address Ext. (36-bit): 1"},
        {EDX1, 17, "36-bit Page Size Ext.: 1"},
        {EDX1, 13, "Page Global En.: 1"},
        {EDX1, 12, "Memory Type Range Registers (MTRR): 1"},
        {EDX1,  8, "CMPXCHG8B/16B: 1/0"},
        {ECX1, 13, "CMPXCHG8B/16B: 0/1"},
        {EDX1, 15, "CMOV: 1"},
        {EDX1, 24, "FXSAVE&FXSTOR: 1"},
        {ECX1,  1, "PCLMULDQ: 1"},
        {ECX1, 22, "MOVBE: 1"},
        {ECX1, 23, "POPCNT: 1"},
        {ECX1, 27, "OS/XSAVE: 1/0"},                   // OS support first
        {ECX1, 26, "OS/XSAVE: 0/1"},
        {EDX1, 21, "Debug Trace Store 32/64: 1/0"},
        {ECX1,  2, "Debug Trace Store 32/64: 0/1"},
        {EDX1,  2, "Debug Ext.: 1"},
        {EDX1,  4, "RDTSC: 1"},
        {EDX1, 11, "SYSENTER&SYSEXIT: 1"},
        {EDX1,  7, "Machine-Check Except.: 1"},
        {EDX1, 14, "Machine-Check Arch. & MCG_CAP reg.: 1"},
        {EDX1, 19, " CLFLUSH: 1"},
        {EDX1,  5, "MSR: 1"},
        {EDX1,  9, "APIC/xAPIC (SMP support): 1/0"},
        {ECX1, 21, "APIC/xAPIC (SMP support): 0/1"},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.shown);
        uint32_t edx1 = 0, ecx1 = 0, xedx = 0, l7 = 0;
        const uint32_t flag = 1U << r.bit;
        switch (r.reg) {
            case EDX1:
                edx1 = flag;
                break;
            case ECX1:
                ecx1 = flag;
                break;
            case XEDX:
                xedx = flag;
                break;
            case L7:
                l7 = flag;
                ecx1 = 1U << 28;
                break;
        }
        const std::string machine =
            leaf0(7) + leaf(1, 0, 0, 0, ecx1, edx1) + leaf(7, 0, 0, l7, 0, 0) +
            leaf(0x80000000, 0, 0x80000001, 0, 0, 0) + leaf(0x80000001, 0, 0, 0, 0, xedx);
        const std::vector<std::string> lines = features_of(machine);
        ASSERT_EQ(lines.size(), 11U);
        std::string all;
        for (const std::string& line : lines) all += line + "\n";
        EXPECT_NE(all.find(r.shown), std::string::npos) << all;
        EXPECT_EQ(flags_set(lines), r.reg == L7 ? 2 : 1) << all;
    }
}

// Leaf 1 EDX bits 29, 20 and 26 set, leaf 0x80000001 EDX clear: the EM64T, XD and
// 1GB-page figures follow leaf 1 only while there is no leaf 0x80000001.
TEST(FeaturesReport, ExtendedLevelsChooseSourcesAndLineSixForm) {
    struct row {
        uint32_t max_ext;  // leaf 0x80000000 EAX
        uint32_t ext_flag;
        bool long_form;
    };
    // clang-format off
    const row rows[] = {
        {0x00000000, 1, false},   // no extended leaves
        {0x80000000, 1, false},   // only leaf 0x80000000
        {0x80000001, 0, false},
        {0x80000007, 0, false},   // leaf 0x80000008 answered but not announced
        {0x80000008, 0, true},
    };
    // clang-format on
    const uint32_t edx1 = (1U << 29) | (1U << 20) | (1U << 26);
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << "max extended leaf " << r.max_ext);
        const std::string machine =
            leaf0(1) + leaf(1, 0, 0, 0, 0, edx1) + leaf(0x80000000, 0, r.max_ext, 0, 0, 0) +
            leaf(0x80000001, 0, 0, 0, 0, 0) + leaf(0x80000008, 0, 0x00003024, 0, 0, 0);
        const std::vector<std::string> lines = features_of(machine);
        ASSERT_EQ(lines.size(), 11U);
        const unsigned f = r.ext_flag;
        EXPECT_EQ(lines[0],
                  "IA64: 0, EM64T: " + std::to_string(f) + ", VM Ext.: 0, FPU: 0, FMA: 0");
        EXPECT_EQ(lines[2], "MMX: 0, AES: 0, V86 Mode Ext.: 0, XD bit: " + std::to_string(f) +
                                ", Safer Mode eXt.(SMX): 0, SMEP: 0");
        EXPECT_EQ(lines[4], "CPU s/n: 0, Auto-TCC: 1, 4MB pages: 0, 1GB pages: " +
                                std::to_string(f) + ", Page Attr. Table: 0");
        EXPECT_EQ(lines[5], r.long_form
                                ? "Phys./Virtual address width: 36b/48b, PAE-36b: 0, PSE-36b: 0, "
                                  "Page Glob.En: 0"
                                : "Physical Address Ext. (36-bit): 0, 36-bit Page Size Ext.: 0, "
                                  "Page Global En.: 0");
    }
}

// Line 6 in the form of processors with leaf 0x80000008: the two address widths (bits 7:0
// and 15:8 of its EAX, each with its top bit and the bit above it set in one case) and the
// PAE, PSE-36 and PGE flags of leaf 1 EDX, one at a time.
TEST(FeaturesReport, AddressWidthFormOfLineSix) {
    struct row {
        uint32_t widths;  // leaf 0x80000008 EAX
        uint32_t edx1;
        const char* line6;
    };
    // clang-format off
    const row rows[] = {
        {0x00003024, 1U << 6,  "Phys./Virtual address width: 36b/48b, PAE-36b: 1, PSE-36b: 0, Page Glob.En: 0"},
        {0x00003024, 1U << 17, "Phys./Virtual address width: 36b/48b, PAE-36b: 0, PSE-36b: 1, Page Glob.En: 0"},
        {0x00003024, 1U << 13, "Phys./Virtual address width: 36b/48b, PAE-36b: 0, PSE-36b: 0, Page Glob.En: 1"},
        {0x00008080, 0,        "Phys./Virtual address width: 128b/128b, PAE-36b: 0, PSE-36b: 0, Page Glob.En: 0"},
        {0x00010130, 0,        "Phys./Virtual address width: 48b/1b, PAE-36b: 0, PSE-36b: 0, Page Glob.En: 0"},
        {0xFFFF0000, 0,        "Phys./Virtual address width: 0b/0b, PAE-36b: 0, PSE-36b: 0, Page Glob.En: 0"},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.line6);
        const std::string machine = leaf0(1) + leaf(1, 0, 0, 0, 0, r.edx1) +
                                    leaf(0x80000000, 0, 0x80000008, 0, 0, 0) +
                                    leaf(0x80000008, 0, r.widths, 0, 0, 0);
        const std::vector<std::string> lines = features_of(machine);
        ASSERT_EQ(lines.size(), 11U);
        EXPECT_EQ(lines[5], r.line6);
    }
}

// Leaf 7 EBX with bits 5 (AVX2) and 7 (SMEP) set counts only when leaf 7 exists and
// the AVX bit is set; otherwise both figures are 0.
TEST(FeaturesReport, LeafSevenOnlyWithAvx) {
    struct row {
        uint32_t max_leaf;
        bool avx;
        unsigned from_leaf7;  // the AVX2 and SMEP figures
    };
    // clang-format off
    const row rows[] = {
        {7,   true,  1},
        {0xD, true,  1},
        {7,   false, 0},   // leaf 7 not executed without AVX
        {6,   true,  0},   // no leaf 7
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "max leaf " << r.max_leaf << ", AVX " << r.avx);
        const std::string machine = leaf0(r.max_leaf) + leaf(1, 0, 0, 0, r.avx ? 1U << 28 : 0, 0) +
                                    leaf(7, 0, 0, 0xA0, 0, 0);
        const std::vector<std::string> lines = features_of(machine);
        ASSERT_EQ(lines.size(), 11U);
        const std::string l7 = std::to_string(r.from_leaf7);
        EXPECT_EQ(lines[1], "AVX2: " + l7 + ", AVX: " + (r.avx ? "1" : "0") +
                                ", SSE4.2: 0, SSE4.1: 0, SSSE3: 0, SSE3: 0, SSE2: 0, SSE: 0");
        EXPECT_EQ(
            lines[2],
            "MMX: 0, AES: 0, V86 Mode Ext.: 0, XD bit: 0, Safer Mode eXt.(SMX): 0, SMEP: " + l7);
    }
}

// What precedes "IA64: " on line 1: the brand index (any vendor), else the L3 figures.
TEST(FeaturesReport, BrandIndexOrL3Prefix) {
    struct row {
        const char* vendor;
        uint32_t brand_index;
        bool l3;
        const char* prefix;
    };
    // clang-format off
    const row rows[] = {
        {INTEL_VENDOR, 0x00, false, ""},
        {INTEL_VENDOR, 0x00, true,  "L3 cache = 8192kB, 16-way, "},
        {INTEL_VENDOR, 0x02, true,  "Brand ID = 2 - PIII, "},        // the index hides the L3
        {INTEL_VENDOR, 0x05, false, "Brand ID = 5 - unknown, "},
        {INTEL_VENDOR, 0x0E, false, "Brand ID = E - Pentium4-M, "},  // index in hexadecimal
        {INTEL_VENDOR, 0x10, false, "Brand ID = 10 - unknown, "},
        {INTEL_VENDOR, 0x17, false, "Brand ID = 17 - Celeron-M, "},
        {INTEL_VENDOR, 0x18, false, "Brand ID = 18 - unknown, "},
        {INTEL_VENDOR, 0xFF, false, "Brand ID = FF - unknown, "},
        {INTEL_VENDOR, 0x181, false, "Brand ID = 81 - unknown, "},   // bit 8 is not the index
        {INTEL_VENDOR, 0x100, false, ""},
        {AMD_VENDOR,   0x01, false, "Brand ID = 1 - Celeron, "},     // looked up for every vendor
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.prefix);
        const std::string machine =
            leaf0(4, r.vendor) + leaf(1, 0, 0, r.brand_index, 0, 0) + (r.l3 ? l3_cache_leaf() : "");
        const std::vector<std::string> lines = features_of(machine);
        ASSERT_EQ(lines.size(), 11U);
        EXPECT_EQ(lines[0],
                  std::string(r.prefix) + "IA64: 0, EM64T: 0, VM Ext.: 0, FPU: 0, FMA: 0");
    }
}

// Line 11 and its mask: m from leaf 1 EBX bits 23:16 as read, k the core-ID count.
TEST(FeaturesReport, ApicIdMaskOnLineEleven) {
    struct row {
        const char* name;
        std::string machine;
        const char* line11;
    };
    const uint32_t htt = 1U << 28;
    const row rows[] = {
        {"multi-threading flag clear: no mask, no core-ID count",
         leaf0(4) + leaf(1, 0, 0, 0xA5100000, 0, 0) + leaf(4, 0, 0x1C000121, 0, 0, 0),
         "MSR: 0, APIC/xAPIC (SMP support): 0/0, APIC ID = 165"},
        {"Intel, 16 logical processors, 8 core IDs from leaf 4",
         leaf0(4) + leaf(1, 0, 0, 0x02100000, 0, htt) + leaf(4, 0, 0x1C000121, 0, 0, 0),
         "MSR: 0, APIC/xAPIC (SMP support): 0/0, APIC ID = 2, APIC ID mask: PPPPCCCL"},
        {"Intel, 128 logical processors (bit 24 is the APIC ID), 1 core ID",
         leaf0(4) + leaf(1, 0, 0, 0x01800000, 0, htt) + leaf(4, 0, 0, 0, 0, 0),
         "MSR: 0, APIC/xAPIC (SMP support): 0/0, APIC ID = 1, APIC ID mask: PLLLLLLL"},
        {"Hygon counts one core ID", leaf0(1, HYGON_VENDOR) + leaf(1, 0, 0, 0x00020000, 0, htt),
         "MSR: 0, APIC/xAPIC (SMP support): 0/0, APIC ID = 0, APIC ID mask: PPPPPPPL"},
        {"AMD, logical count 0 kept as 0, 4 core IDs from leaf 0x80000008",
         leaf0(1, AMD_VENDOR) + leaf(1, 0, 0, 0, 0, htt) +
             leaf(0x80000000, 0, 0x80000008, 0, 0, 0) + leaf(0x80000008, 0, 0x3030, 0, 0x2002, 0),
         "MSR: 0, APIC/xAPIC (SMP support): 0/0, APIC ID = 0, APIC ID mask: PPPPPPCC"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<std::string> lines = features_of(r.machine);
        ASSERT_EQ(lines.size(), 11U);
        EXPECT_EQ(lines[10], r.line11);
    }
}

// Leaf 1 EBX: brand index 7:0, CLFLUSH size 15:8, logical count 23:16, APIC ID 31:24. Each
// case sets fields next to each other, so a field one bit too wide or too narrow shows.
TEST(FeaturesReport, ClflushLineSizeAndApicIdAreRawFields) {
    struct row {
        uint32_t ebx1;
        const char* line7;
        const char* line11;
    };
    // clang-format off
    const row rows[] = {
        {0xFF001000, "Memory Type Range Registers (MTRR): 0, CFLUSH chsize = 16, CMPXCHG8B/16B: 0/0",
                     "MSR: 0, APIC/xAPIC (SMP support): 0/0, APIC ID = 255"},
        {0x80818000, "Memory Type Range Registers (MTRR): 0, CFLUSH chsize = 128, CMPXCHG8B/16B: 0/0",
                     "MSR: 0, APIC/xAPIC (SMP support): 0/0, APIC ID = 128"},
        {0x01010180, "Memory Type Range Registers (MTRR): 0, CFLUSH chsize = 1, CMPXCHG8B/16B: 0/0",
                     "MSR: 0, APIC/xAPIC (SMP support): 0/0, APIC ID = 1"},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << "leaf 1 EBX " << r.ebx1);
        const std::vector<std::string> lines = features_of(leaf0(1) + leaf(1, 0, 0, r.ebx1, 0, 0));
        ASSERT_EQ(lines.size(), 11U);
        EXPECT_EQ(lines[6], r.line7);
        EXPECT_EQ(lines[10], r.line11);
    }
}

// The decoder and the printer on literal registers: where each figure comes from, the
// prefix, line 6's form and the end of line 11.
TEST(FeaturesDecoders, EveryFigure) {
    constexpr uint32_t ALL = 0xFFFFFFFF;
    constexpr uint32_t HTT_BIT = 1U << 28;
    struct decoder_case {
        const char* name;
        uint32_t leaf1_ebx, leaf1_ecx, leaf1_edx;
        feature_leaves leaves;
        uint32_t l3_kb;
        uint16_t l3_ways;
        uint32_t ext_edx;          // the register the extended flags come from
        const char* first;         // line 1 up to "IA64: "
        const char* sixth_start;   // the start of line 6
        const char* eleventh_end;  // line 11 from ", APIC ID = "
    };
    // clang-format off
    const decoder_case cases[] = {
        {"brand index, widths",  0x05100B02, 0, HTT_BIT, {true, true, 0x20100000, 0x3027, 0x20, 4}, 8192, 16, 0x20100000,
         "Brand ID = 2 - PIII, ", "Phys./Virtual address width: 39b/48b, PAE-36b: 0", ", APIC ID = 5, APIC ID mask: PPPPCCLL"},
        {"L3 without an index",  0xFF100800, 0, HTT_BIT, {true, false, 0, ALL, 0, 8}, 8192, 16, 0,
         "L3 cache = 8192kB, 16-way, ", "Physical Address Ext. (36-bit): 0", ", APIC ID = 255, APIC ID mask: PPPPCCCL"},
        {"neither",              0x00000800, 0, 0, {true, false, 0, 0, 0, ALL}, 0, 0, 0,
         "", "Physical Address Ext. (36-bit): 0", ", APIC ID = 0"},
        {"no extended leaves",   0x00000000, 0, 1U << 29 | 1U << 20, {false, false, ALL, ALL, 0, ALL}, 0, 0, 1U << 29 | 1U << 20,
         "", "Physical Address Ext. (36-bit): 0", ", APIC ID = 0"},
        {"index 0x20 unknown",   0x00000020, 0, 0, {true, false, 0, 0, 0, 0}, 512, 4, 0,
         "Brand ID = 20 - unknown, ", "Physical Address Ext. (36-bit): 0", ", APIC ID = 0"},
        {"count 0 stays 0",      0x00000000, 0, HTT_BIT, {true, true, 0, 0, 0, 1}, 0, 0, 0,
         "", "Phys./Virtual address width: 0b/0b, PAE-36b: 0", ", APIC ID = 0, APIC ID mask: PPPPPPPP"},
    };
    // clang-format on
    for (const decoder_case& c : cases) {
        SCOPED_TRACE(c.name);
        const feature_facts f =
            decode_features(c.leaf1_ebx, c.leaf1_ecx, c.leaf1_edx, c.leaves, c.l3_kb, c.l3_ways);
        EXPECT_EQ(f.ext_edx, c.ext_edx);
        const std::vector<std::string> lines =
            feature_lines(stdout_of([&] { print_feature_report(f); }));
        ASSERT_EQ(lines.size(), 11U);
        EXPECT_EQ(lines[0].substr(0, lines[0].find("IA64: ")), c.first);
        EXPECT_EQ(lines[5].rfind(c.sixth_start, 0), 0U) << lines[5];
        EXPECT_EQ(lines[10].substr(lines[10].find(", APIC ID = ")), c.eleventh_end);
    }
}

}  // namespace
