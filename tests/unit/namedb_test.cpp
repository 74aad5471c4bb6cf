// The vendor name tables and the lookup by vendor and CPU ID.
#include "namedb/namedb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "namedb/name_tables.h"
#include "state/cpu_state.h"

namespace {

// Expected facts about one vendor's table. Both table sweeps below walk the same array, so a table
// added there is checked for its structure and is also searched through its vendor code.
struct table_shape {
    const char* vendor;
    const name_table& table;
    // Decides which key rule the structure test applies: processor type 0 throughout for a
    // whole-ID table, or at most 0xFFF for a 12-bit one.
    bool full_key;  // keyed by the whole CPU ID rather than family, model and stepping
    // Counts distinct row numbers, not ranges. A row may own several ranges, so this can be
    // smaller than the table's size: in the Intel table 0x700 and 0x704 both give the Itanium
    // name, with a gap at 0x702 between them.
    std::size_t rows;
    // The range sweep passes this to find_cpu_name, so it must be the code that selects this very
    // table; otherwise the names found would come from another vendor's ranges.
    vendor_code_t vendor_code;  // the vendor whose lookups use the table
};

// clang-format off
const table_shape table_shapes[] = {
    {"Intel",     intel_names,     true,  195, VENDOR_INTEL},
    {"AMD",       amd_names,       true,  121, VENDOR_AMD},
    {"Cyrix",     cyrix_names,     false, 16,  VENDOR_CYRIX},
    {"Centaur",   centaur_names,   false, 19,  VENDOR_CENTAUR},
    {"NSC",       nsc_names,       false, 2,   VENDOR_NSC},
    {"UMC",       umc_names,       false, 2,   VENDOR_UMC},
    {"SiS",       sis_names,       false, 1,   VENDOR_SIS},
    {"Rise",      rise_names,      false, 4,   VENDOR_RISE},
    {"NexGen",    nexgen_names,    false, 2,   VENDOR_NEXGEN},
    {"Transmeta", transmeta_names, false, 2,   VENDOR_TRANSMETA},
    {"Vortex",    vortex_names,    false, 3,   VENDOR_VORTEX},
    {"Shanghai",  shanghai_names,  true,  6,   VENDOR_SHANGHAI},
    {"Hygon",     hygon_names,     true,  2,   VENDOR_HYGON},
};
// clang-format on

uint32_t processor_type(uint32_t key) { return (key >> 12) & 0x3; }

// Every key of the range has processor type 0.
bool type_zero_throughout(const name_range& r) {
    // Checking the two ends is not enough: 0x0F00 and 0x4000 both have type 0, yet the keys
    // between them pass through types 1 to 3. Requiring equal bits from 14 upwards keeps both ends
    // in one block of 0x4000 keys, where the type can only grow with the key, so type 0 at both
    // ends means type 0 in between. In the example the shifted ends are 0 and 1, and the range is
    // rejected.
    return processor_type(r.first) == 0 && processor_type(r.last) == 0 &&
           (r.first >> 14) == (r.last >> 14);
}

TEST(NameTables, SortedDisjointAndComplete) {
    for (const table_shape& shape : table_shapes) {
        SCOPED_TRACE(shape.vendor);
        // Ordered by row number, so begin() and rbegin() give the lowest and highest row. It
        // starts empty for each table because every table numbers its rows from 1.
        std::map<uint16_t, const char*> row_names;
        for (std::size_t i = 0; i < shape.table.size; ++i) {
            const name_range& r = shape.table.ranges[i];
            SCOPED_TRACE(testing::Message() << "entry " << i << ", row " << r.row);
            // Equal ends are allowed, since a range may hold a single key, as with the AMD entry
            // at 0x5A2, whose neighbours 0x5A1 and 0x5A3 have no name.
            EXPECT_LE(r.first, r.last);
            // The first entry has no predecessor to compare with. The strict comparison rejects a
            // key shared by two ranges but accepts ranges that touch, such as the Hygon names at
            // 0x900F01 and 0x900F02.
            if (i > 0) {
                // Ascending and disjoint: each range starts above the end of the one before.
                EXPECT_LT(shape.table.ranges[i - 1].last, r.first);
            }
            // Must be fatal, because the next line passes the pointer to strlen. A null name
            // therefore ends the whole test, including the tables still to come.
            ASSERT_NE(r.name, nullptr);
            EXPECT_GT(std::strlen(r.name), 0U);
            if (shape.full_key) {
                // A whole-ID key holds the processor type in bits 12 and 13. A range reaching into
                // another type would give a name to IDs that must have none: 0x632 is a Pentium II
                // overdrive, while 0x1632 finds nothing.
                EXPECT_TRUE(type_zero_throughout(r));
            } else {
                // Family, model and stepping take four bits each, so 0x6F2 is family 6, model 0xF,
                // stepping 2.
                EXPECT_LE(r.last, 0xFFFU);  // a 12-bit key never exceeds this
            }
            // The ranges of one row share its name.
            const auto inserted = row_names.emplace(r.row, r.name);
            // emplace leaves an existing entry alone, so inserted.first points to the name stored
            // by the row's first range. That first range is compared with itself; later ranges of
            // the row are compared with it by text, not by pointer.
            EXPECT_STREQ(inserted.first->second, r.name);
        }
        // Rows are numbered 1..N without gaps.
        ASSERT_FALSE(row_names.empty());
        // The three checks together rule out gaps: N distinct whole numbers whose lowest is 1 and
        // highest is N must be exactly 1 to N. For the Rise table that means four rows, from 1 to
        // 4. The size alone would also accept 1, 2, 3 and 5.
        EXPECT_EQ(row_names.size(), shape.rows);
        EXPECT_EQ(row_names.begin()->first, 1);
        EXPECT_EQ(row_names.rbegin()->first, shape.rows);
    }
}

// Every range of every table, through the lookup of its vendor: its first and last key find
// its name, and the key just below and just above it find the neighbouring range's name
// when that range touches it, and nothing otherwise.
TEST(FindCpuName, EveryRangeEndAndTheKeysBeyondIt) {
    for (const table_shape& shape : table_shapes) {
        SCOPED_TRACE(shape.vendor);
        // The neighbour checks below look at adjacent entries only. That is sufficient because the
        // ranges are ascending and disjoint, as the structure test requires, so no other entry can
        // lie closer.
        const name_range* ranges = shape.table.ranges;
        const std::size_t n = shape.table.size;
        for (std::size_t i = 0; i < n; ++i) {
            const name_range& r = ranges[i];
            SCOPED_TRACE(testing::Message() << "entry " << i << ", row " << r.row);
            // Both ends are inclusive. For a range of a single key these two lookups are the same
            // one.
            EXPECT_STREQ(find_cpu_name(shape.vendor_code, r.first), r.name);
            EXPECT_STREQ(find_cpu_name(shape.vendor_code, r.last), r.name);
            // The index test comes first so that entry 0 never reads before the array. With
            // Intel's 0x806D0, the key below is 0x806CF, which belongs to the touching Tiger
            // Lake-U range, so that name is expected and not nullptr.
            const char* below =
                i > 0 && ranges[i - 1].last + 1 == r.first ? ranges[i - 1].name : nullptr;
            // The mirror case, again with the bounds test first: the last entry has no successor,
            // so nothing is expected above it.
            const char* above =
                i + 1 < n && ranges[i + 1].first == r.last + 1 ? ranges[i + 1].name : nullptr;
            // Key 0 has no key below it, and subtracting one from it would not give a neighbour.
            if (r.first > 0) {
                // EXPECT_STREQ accepts two null pointers as equal and a null against a string as
                // different, so nullptr can stand for "no entry" here and in the lookup cases.
                EXPECT_STREQ(find_cpu_name(shape.vendor_code, r.first - 1), below);
            }
            EXPECT_STREQ(find_cpu_name(shape.vendor_code, r.last + 1), above);
        }
    }
}

struct lookup_case {
    vendor_code_t vendor_code;
    // Given to the lookup whole, even for vendors with 12-bit keys, because reducing it is part of
    // what is tested: Rise 0x20585 must find the entry for 0x585.
    uint32_t cpu_id;
    const char* expected;  // nullptr: no entry
};

// clang-format off
const lookup_case lookup_cases[] = {
    // An unrecognised vendor, E2K and any other code use the Intel table
    {VENDOR_NONE,      0x906EA,    "Core i3/5/7/9-8x00/9xx0 Coffee Lake-H/S, LGA 1151, 14nm"},
    {VENDOR_E2K,       0x906EA,    "Core i3/5/7/9-8x00/9xx0 Coffee Lake-H/S, LGA 1151, 14nm"},
    {static_cast<vendor_code_t>(200), 0x906EA,    "Core i3/5/7/9-8x00/9xx0 Coffee Lake-H/S, LGA 1151, 14nm"},
    {VENDOR_INTEL,     0x906EA,    "Core i3/5/7/9-8x00/9xx0 Coffee Lake-H/S, LGA 1151, 14nm"},
    // Inclusive range ends and the keys just outside them
    {VENDOR_INTEL,     0x806BF,    nullptr},
    {VENDOR_INTEL,     0x806C0,    "Tiger Lake-U, 10nm"},
    {VENDOR_INTEL,     0x806CF,    "Tiger Lake-U, 10nm"},
    {VENDOR_INTEL,     0x806D0,    "Tiger Lake, 10nm"},
    {VENDOR_INTEL,     0x906EC,    "Core i3/5/7/9-8x00/9xx0 Coffee Lake-H/S, LGA 1151, 14nm"},
    {VENDOR_INTEL,     0x906ED,    "CC150 Coffee Lake refresh, LGA 1151, 14nm"},
    {VENDOR_INTEL,     0x2FF,      nullptr},
    {VENDOR_INTEL,     0x300,      "386 DX/SX, PGA 132/PQFP 100"},
    {VENDOR_INTEL,     0xA0660,    "Core i7-10710U Comet Lake-U, FC-BGA 1528, 14nm"},
    {VENDOR_INTEL,     0xA0661,    nullptr},
    {VENDOR_INTEL,     0x0,        nullptr},
    {VENDOR_INTEL,     0xFFF3FFF,  nullptr},
    // Processor type is part of the full key
    {VENDOR_INTEL,     0x632,      "Pentium II overdrive tdB0 300, 333, Socket 8, 0.25um"},
    {VENDOR_INTEL,     0x1632,     nullptr},
    {VENDOR_AMD,       0x1630,     nullptr},
    {VENDOR_SHANGHAI,  0x26FE,     nullptr},
    // The 12-bit key ignores processor type and the extended fields
    {VENDOR_CYRIX,     0x530,      "SGS-Thomson ST6x86 90-166, Socket 5, Vcc=3.52V, 0.65um"},
    {VENDOR_CYRIX,     0x1530,     "SGS-Thomson ST6x86 90-166, Socket 5, Vcc=3.52V, 0.65um"},
    {VENDOR_CENTAUR,   0x6F2,      "VIA Nano L2xxx Isaiah 1000-1800, NanoBGA2, 65nm"},
    {VENDOR_CENTAUR,   0x106F2,    "VIA Nano L2xxx Isaiah 1000-1800, NanoBGA2, 65nm"},
    {VENDOR_CENTAUR,   0xFFF36F3,  nullptr},
    {VENDOR_RISE,      0x20585,    "Rise mP6 iDragon II 250-350, Socket 7, 0.25um"},
    {VENDOR_UMC,       0x3413,     "UMC 486 DX, 25-40MHz, Socket 3, 0.6um"},
    {VENDOR_NSC,       0x20550,    "NSC/AMD Geode GX2 333-400, EBGA 368, 150nm"},
    {VENDOR_SIS,       0x1505,     "SiS 55x SoC 200, BGA 686"},
    {VENDOR_NEXGEN,    0x10504,    "NexGen PR100, PGA 463, Vcc=4V, 0.5um"},
    {VENDOR_TRANSMETA, 0x3542,     "Crusoe TM3x00 333, 366, 400, BGA 474"},
    {VENDOR_VORTEX,    0x100586,   "Vortex86MX/PMX 1000 SoC, BGA 581, 0.13um"},
    // Cyrix keys shared between two names
    {VENDOR_CYRIX,     0x64F,      nullptr},
    {VENDOR_CYRIX,     0x650,      "Cyrix III 350-800, Socket 370, 0.15/0.18um"},
    {VENDOR_CYRIX,     0x651,      "Cyrix 6x86MX PR166-266, Socket 5, Vcc=2.9V"},
    {VENDOR_CYRIX,     0x654,      "Cyrix 6x86MX PR166-266, Socket 5, Vcc=2.9V"},
    {VENDOR_CYRIX,     0x655,      "Cyrix III 350-800, Socket 370, 0.15/0.18um"},
    {VENDOR_CYRIX,     0x658,      "Cyrix III 350-800, Socket 370, 0.15/0.18um"},
    {VENDOR_CYRIX,     0x659,      "Cyrix 6x86MX PR166-266, Socket 5, Vcc=2.9V"},
    {VENDOR_CYRIX,     0x65C,      "Cyrix 6x86MX PR166-266, Socket 5, Vcc=2.9V"},
    {VENDOR_CYRIX,     0x65D,      "Cyrix III 350-800, Socket 370, 0.15/0.18um"},
    {VENDOR_CYRIX,     0x65F,      "Cyrix III 350-800, Socket 370, 0.15/0.18um"},
    {VENDOR_CYRIX,     0x660,      nullptr},
    // Rows with several ranges, and the gaps between their ranges
    {VENDOR_INTEL,     0x700,      "Itanium IA-64, PAC418, 180nm"},
    {VENDOR_INTEL,     0x702,      nullptr},
    {VENDOR_INTEL,     0x704,      "Itanium IA-64, PAC418, 180nm"},
    {VENDOR_INTEL,     0x606AF,    "Ice Lake-E/SP/W/D, 10nm"},
    {VENDOR_INTEL,     0x606B0,    nullptr},
    {VENDOR_INTEL,     0x606C0,    "Ice Lake-E/SP/W/D, 10nm"},
    {VENDOR_CENTAUR,   0x581,      "IDT Winchip C6-2 WC2 200-240, Socket 7, 0.25um"},
    {VENDOR_CENTAUR,   0x583,      nullptr},
    {VENDOR_CENTAUR,   0x585,      "IDT Winchip C6-2 WC2 200-240, Socket 7, 0.25um"},
    // Rise
    {VENDOR_RISE,      0x505,      "Rise mP6 iDragon 166-250, Socket 7, 0.25um"},
    {VENDOR_RISE,      0x515,      nullptr},
    {VENDOR_RISE,      0x52F,      "Rise mP6 iDragon 166-250, Socket 7, 0.18um"},
    {VENDOR_RISE,      0x585,      "Rise mP6 iDragon II 250-350, Socket 7, 0.25um"},
    // AMD outside its rows
    {VENDOR_AMD,       0x42F,      nullptr},
    {VENDOR_AMD,       0x430,      "AMD 486 DX2-WT 66, 80, Socket 3"},
    {VENDOR_AMD,       0x450,      nullptr},
    {VENDOR_AMD,       0x5A1,      nullptr},
    {VENDOR_AMD,       0x5A2,      "AMD Geode LX 800, BGA, 130nm"},
    {VENDOR_AMD,       0x5A3,      nullptr},
    {VENDOR_AMD,       0x645,      nullptr},
    {VENDOR_AMD,       0x870F10,   "AMD Ryzen 5/7/9 3xx0 Matisse, Socket AM4, 7nm"},
    {VENDOR_AMD,       0x870F11,   nullptr},
    {VENDOR_AMD,       0xFFF3FFF,  nullptr},
    // Hygon and its neighbours
    {VENDOR_HYGON,     0x900F00,   nullptr},
    {VENDOR_HYGON,     0x900F01,   "Hygon C86 7185 (Dhyana), 14nm"},
    {VENDOR_HYGON,     0x900F02,   "Hygon C86 318x (Dhyana), 14nm"},
    {VENDOR_HYGON,     0x900F03,   nullptr},
    // One key, a different table for each vendor
    {VENDOR_INTEL,     0x540,      nullptr},
    {VENDOR_AMD,       0x540,      "AMD Geode GX1 200-333, EBGA 352, Vcc=1.8-2.2V, 180nm"},
    {VENDOR_CYRIX,     0x540,      "Cyrix MediaGX 200-300, BGA352/SPGA320, 0.35um"},
    {VENDOR_CENTAUR,   0x540,      "IDT Winchip C6 180-240, Socket 5, 0.35um"},
    {VENDOR_NSC,       0x540,      "NSC/AMD Geode GX1 200-333, EBGA 352, 180nm"},
    {VENDOR_CENTAUR,   0x106FE,    "VIA Eden X4 C4250 Isaiah CNR, BGA, 28nm"},
    {VENDOR_SHANGHAI,  0x106FE,    "ZX-D D4600, 28nm"},
    {VENDOR_SHANGHAI,  0x6FE,      "KaiXian ZX-C+ C4580, FC-BGA, 28nm"},
    {VENDOR_AMD,       0x906EA,    nullptr},
    {VENDOR_HYGON,     0x906EA,    nullptr},
    {VENDOR_INTEL,     0x900F01,   nullptr},
    // Ordinary rows
    {VENDOR_INTEL,     0x6F2,      "Core 2 Duo/Xeon Conroe E21x0, E4x00, E6x00, T5x00, X30x0, 1600-2133,LGA 775, 65nm"},
    {VENDOR_INTEL,     0x10676,    "Core 2 Duo/Xeon Wolfdale/Yorkfield 1866-3400, LGA 775, 45nm"},
    {VENDOR_INTEL,     0x50654,    "Core i7/9-7xx0XE/Xeon Skylake-E/SP/W/X, LGA 2066, 14nm"},
    {VENDOR_AMD,       0x20F32,    "AMD Athlon 64 FX/X2/Opteron Dual-Core 1800-2600, PGA 939, 90nm"},
    {VENDOR_AMD,       0x710F80,   "AMD Jaguar (PS4), Socket FT3, 28nm"},
    {VENDOR_AMD,       0x800F82,   "AMD Ryzen/Threadripper 2xx0 Pinnacle Ridge, Socket AM4/TR4, 12nm"},
    {VENDOR_CYRIX,     0x301,      "IBM 386SLC, QFP100, Vcc=5V"},
    {VENDOR_CENTAUR,   0x69A,      "VIA C3-M 1000-1400, EBGA, 0.13um"},
    {VENDOR_NSC,       0x551,      "NSC/AMD Geode GX2 333-400, EBGA 368, 150nm"},
    {VENDOR_UMC,       0x423,      "UMC 486 SX, 25-40MHz, Socket 3, 0.6um"},
    {VENDOR_SIS,       0x505,      "SiS 55x SoC 200, BGA 686"},
    {VENDOR_NEXGEN,    0x506,      "NexGen PR120, PGA 463, Vcc=4V, 0.5um"},
    {VENDOR_TRANSMETA, 0x543,      "Crusoe TM5x00 500-1000, BGA 474"},
    {VENDOR_VORTEX,    0x601,      "Vortex86EX SoC, TFBGA 288, Vcc=1.2V, 90nm"},
    {VENDOR_SHANGHAI,  0x307B1,    "KaiXian KX-U6xxxA, HFC-BGA 1548, 16nm"},
};
// clang-format on

TEST(FindCpuName, ChoosesTableAndKeyAndFindsRange) {
    // Complements the sweep, which takes its expectations from the tables themselves: the names
    // here are written out, so a wrong name or range end in a table shows up too. The cases also
    // cover vendor codes without a table of their own and IDs with bits above the 12-bit key.
    for (const lookup_case& c : lookup_cases) {
        // The vendor is cast so that it prints as a number, and it is written before std::hex
        // takes effect, so it appears in decimal and the CPU ID in hexadecimal.
        EXPECT_STREQ(find_cpu_name(c.vendor_code, c.cpu_id), c.expected)
            << "vendor " << static_cast<int>(c.vendor_code) << ", cpu_id 0x" << std::hex
            << c.cpu_id;
    }
}

}  // namespace
