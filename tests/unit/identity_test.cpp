// The identification probe: levels line, raw dumps, vendor, brand and signature lines,
// and the name line at the end of the report.
#include "ident/identity.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "machine_text.h"
#include "namedb/namedb.h"
#include "replay.h"
#include "state/cpu_state.h"
#include "state/text.h"
#include "stdout_of.h"

namespace {

// Packs four characters as a CPUID register holds them, the first character in the low byte, so
// "Genu" becomes 0x756E6547. Exactly four bytes are read and a NUL does not stop it, which lets
// vendor texts with NULs inside be built. The cast to unsigned char comes first because a plain
// char above 0x7F could be negative and would set all the higher bits.
uint32_t word(const char* four) {
    return static_cast<uint32_t>(static_cast<unsigned char>(four[0])) |
           static_cast<uint32_t>(static_cast<unsigned char>(four[1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(four[2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(four[3])) << 24;
}

// Leaf 0 with the highest standard leaf and a 12-character vendor string.
std::string vendor_leaf0(uint32_t max, const char* vendor) {
    // The arguments after the leaf and subleaf are EAX, EBX, ECX, EDX, but a vendor text runs EBX,
    // EDX, ECX. That is why characters 8 to 11 are passed before characters 4 to 7. The vendor
    // must have 12 readable bytes.
    return leaf(0, 0, max, word(vendor), word(vendor + 8), word(vendor + 4));
}

// Leaves 0x80000002..4 alone, holding a 48-byte brand text (NUL padded).
std::string brand_text_leaves(const std::string& text) {
    // The zeroed buffer supplies the NUL padding. A text of 48 bytes or more fills it completely
    // and leaves no NUL, so whoever reads the registers has to terminate the text.
    char b[48] = {};
    std::memcpy(b, text.data(), text.size() < 48 ? text.size() : 48);
    std::string out;
    // Each leaf carries 16 bytes in plain EAX, EBX, ECX, EDX order, unlike the vendor text. Leaf
    // 0x80000000 is not written here, so a caller that wants the brand to be read must add it with
    // at least 0x80000004 in EAX.
    for (int i = 0; i < 3; ++i)
        out += leaf(0x80000002 + static_cast<uint32_t>(i), 0, word(b + 16 * i),
                    word(b + 16 * i + 4), word(b + 16 * i + 8), word(b + 16 * i + 12));
    return out;
}

// The rows pin both sides of the match: case is ignored, but each of the twelve positions counts.
// "GenuineIntex" fails on its last letter, and "Shanghai    " fails because its blanks stand on
// the wrong side.
TEST(Vendor, ClassifiesIgnoringCaseOverTwelveCharacters) {
    struct vendor_case {
        const char* text;
        uint8_t code;
    };
    // The texts with a NUL inside are still twelve bytes long. "Genuine\0ntel" must not pass for
    // Intel merely because the part before its NUL agrees.
    const vendor_case cases[] = {
        {"GenuineIntel", VENDOR_INTEL},     {"genuineintel", VENDOR_INTEL},
        {"GENUINEINTEL", VENDOR_INTEL},     {"AuthenticAMD", VENDOR_AMD},
        {"AMDisbetter!", VENDOR_AMD},       {"CyrixInstead", VENDOR_CYRIX},
        {"CentaurHauls", VENDOR_CENTAUR},   {"VIA VIA VIA ", VENDOR_CENTAUR},
        {"Geode by NSC", VENDOR_NSC},       {"UMC UMC UMC ", VENDOR_UMC},
        {"SiS SiS SiS ", VENDOR_SIS},       {"RiseRiseRise", VENDOR_RISE},
        {"NexGenDriven", VENDOR_NEXGEN},    {"GenuineTMx86", VENDOR_TRANSMETA},
        {"TransmetaCPU", VENDOR_TRANSMETA}, {"Vortex86 SoC", VENDOR_VORTEX},
        {"  Shanghai  ", VENDOR_SHANGHAI},  {"HygonGenuine", VENDOR_HYGON},
        {"E2K MACHINE ", VENDOR_E2K},       {"GenuineIntex", VENDOR_NONE},
        {"  shanghai  ", VENDOR_SHANGHAI},  {"Shanghai    ", VENDOR_NONE},
        {"Genuine\0ntel", VENDOR_NONE},     {"KVMKVMKVM\0\0\0", VENDOR_NONE},
    };
    for (const vendor_case& c : cases) EXPECT_EQ(classify_vendor(c.text), c.code) << c.text;
}

TEST(Identity, LevelsAndRawDumps) {
    // The highest leaf 0x16 is 22, and counting leaf 0 gives 23 levels; 0x80000001 gives 2
    // extended ones in the same way. Only leaves 0 and 1 are recorded, so the dump of level 2 also
    // shows that a leaf without a line reads as zeros.
    std::string m = vendor_leaf0(0x16, "GenuineIntel") + leaf(1, 0, 0x906EA, 0x100800, 0, 0) +
                    leaf(0x80000000, 0, 0x80000001, 0, 0, 0) +
                    leaf(0x80000001, 0, 0, 0, 0, 0x2C100800);
    const std::string out = after_banner(replay(m, {"/s"}).out);
    // Comparing rfind from position 0 with 0 means "starts with", so nothing may come before the
    // levels line. The level number is padded to two places, hence the two blanks before 0, 1 and
    // 2.
    EXPECT_EQ(out.rfind("CPUID supported (opcode 0FA2h), 23 levels, 2 extended levels\n"
                        "CPUID level  0: EAX = 00000016, EBX = 756E6547, ECX = 6C65746E, "
                        "EDX = 49656E69\n"
                        "CPUID level  1: EAX = 000906EA, EBX = 00100800, ECX = 00000000, "
                        "EDX = 00000000\n"
                        "CPUID level  2: EAX = 00000000",
                        0),
              0u)
        << out;
    EXPECT_EQ(lines_with(out, "CPUID level").size(), 23u);
    EXPECT_EQ(lines_with(out, "CPUID level 22: ").size(), 1u);
    EXPECT_EQ(lines_with(out, "CPUID xlevel 0: EAX = 80000001").size(), 1u);
    EXPECT_EQ(lines_with(out,
                         "CPUID xlevel 1: EAX = 00000000, EBX = 00000000, ECX = 00000000, "
                         "EDX = 2C100800")
                  .size(),
              1u);
    // With two extended levels there is no brand, so the CPU ID line must follow the vendor line
    // directly, and one blank line separates both from the dumps.
    EXPECT_NE(out.find("EDX = 2C100800\n\nCPU vendor name: GenuineIntel\nCPU ID: 906EA"),
              std::string::npos)
        << out;
}

// One value of the highest extended leaf and what the report must make of it. The count and the
// dump do not always agree: 0x80000000 alone counts as one level but dumps no line.
struct levels_case {
    uint32_t max_ext;    // EAX of leaf 0x80000000
    const char* levels;  // the levels line's ending
    size_t dumped;       // extended dump lines
    bool brand_line;
};

TEST(Identity, ExtendedLevelsGateTheDumpAndTheBrand) {
    const levels_case cases[] = {
        {0x00000000, "2 levels, 0 extended levels\n", 0, false},
        {0x7FFFFFFF, "2 levels, 0 extended levels\n", 0, false},
        {0x80000000, "2 levels, 1 extended levels\n", 0, false},
        {0x80000001, "2 levels, 2 extended levels\n", 2, false},
        {0x80000003, "2 levels, 4 extended levels\n", 4, false},
        {0x80000004, "2 levels, 5 extended levels\n", 5, true},
    };
    for (const levels_case& c : cases) {
        // The brand leaves are recorded in every case, even where the maximum does not reach them.
        // Whether the name line appears therefore depends on the maximum alone: 0x80000003 hides
        // it and 0x80000004 shows it.
        const std::string m = vendor_leaf0(1, "GenuineIntel") + leaf(1, 0, 0x633, 0, 0, 0) +
                              leaf(0x80000000, 0, c.max_ext, 0, 0, 0) + brand_text_leaves("Brand");
        const std::string out = after_banner(replay(m, {"/s"}).out);
        EXPECT_NE(out.find(c.levels), std::string::npos) << std::hex << c.max_ext;
        EXPECT_EQ(lines_with(out, "CPUID xlevel").size(), c.dumped) << std::hex << c.max_ext;
        EXPECT_EQ(lines_with(out, "CPU name: Brand").size(), c.brand_line ? 1u : 0u)
            << std::hex << c.max_ext;
    }
}

TEST(Identity, BrandLosesOnlyItsLeadingBlanks) {
    struct brand_case {
        std::string text;
        const char* line;
    };
    // Only blanks at the start are dropped; a leading tab and the blanks at the end stay. A brand
    // of 48 blanks leaves an empty name, yet its line is still printed.
    const brand_case cases[] = {
        {"       Intel(R) Core(TM) i7 CPU  ", "CPU name: Intel(R) Core(TM) i7 CPU  "},
        {std::string(48, ' '), "CPU name: "},
        {"\tTabbed", "CPU name: \tTabbed"},
        {"AMD EPYC", "CPU name: AMD EPYC"},
    };
    for (const brand_case& c : cases) {
        const std::string m = vendor_leaf0(1, "GenuineIntel") +
                              leaf(0x80000000, 0, 0x80000004, 0, 0, 0) + brand_text_leaves(c.text);
        const std::string out = after_banner(replay(m, {"/s"}).out);
        // at(0) throws if no line matches, so a missing name line fails the test instead of
        // reading outside the vector.
        EXPECT_EQ(lines_with(out, "CPU name: ").at(0), c.line) << c.text;
    }
}

struct signature_case {
    const char* vendor;
    uint32_t eax;
    const char* line;
};

// The ID is printed after bits 14, 15 and 28 to 31 are cleared: 0xFFFFF8FF shows as FFF38FF and
// 0xF000C700 as 700. Type, family and model are the basic fields only, so 0x00800F11 has family F
// and model 1, with its extended family visible just in the ID. The family's label depends on the
// vendor too: 7 is IA-64 for Intel but stands bare for an unknown vendor.
TEST(Identity, SignatureLine) {
    const signature_case cases[] = {
        {"GenuineIntel", 0x000906EA,
         "CPU ID: 906EA - type: 0 (primary), family: 6 (P6), model: E, stepping: A"},
        {"GenuineIntel", 0x00001532,
         "CPU ID: 1532 - type: 1 (overdrive), family: 5 (P5), model: 3, stepping: 2"},
        {"GenuineIntel", 0x00000F29,
         "CPU ID: F29 - type: 0 (primary), family: F (P4-NetBurst), model: 2, stepping: 9"},
        {"AuthenticAMD", 0x00800F11,
         "CPU ID: 800F11 - type: 0 (primary), family: F, model: 1, stepping: 1"},
        {"GenuineIntel", 0xF000C700,
         "CPU ID: 700 - type: 0 (primary), family: 7 (IA-64), model: 0, stepping: 0"},
        {"Unknown CPU!", 0x00000700,
         "CPU ID: 700 - type: 0 (primary), family: 7, model: 0, stepping: 0"},
        {"Unknown CPU!", 0x00000F00,
         "CPU ID: F00 - type: 0 (primary), family: F, model: 0, stepping: 0"},
        {"GenuineIntel", 0x00002300,
         "CPU ID: 2300 - type: 2 (2nd SMP), family: 3 (386), model: 0, stepping: 0"},
        {"CyrixInstead", 0x00003400,
         "CPU ID: 3400 - type: 3 (reserved), family: 4 (486+5x86), model: 0, stepping: 0"},
        {"GenuineIntel", 0xFFFFF8FF,
         "CPU ID: FFF38FF - type: 3 (reserved), family: 8 - unknown, model: F, stepping: F"},
        {"GenuineIntel", 0x00000000,
         "CPU ID: 0 - type: 0 (primary), family: 0 - unknown, model: 0, stepping: 0"},
    };
    for (const signature_case& c : cases) {
        const std::string m = vendor_leaf0(1, c.vendor) + leaf(1, 0, c.eax, 0, 0, 0);
        const std::string out = after_banner(replay(m, {"/s"}).out);
        EXPECT_EQ(lines_with(out, "CPU ID: ").at(0), c.line);
    }
}

// The recording does hold leaf 1 with 0x906EA, but leaf 0 gives 0 as the highest leaf. The ID must
// stay 0 and a single level be dumped, which shows that the maximum decides and not what the
// machine could answer.
TEST(Identity, OnlyLeafZeroLeavesTheSignatureZero) {
    // The last leaf executed before the signature would be 0x80000004; it must not leak.
    const std::string m = vendor_leaf0(0, "GenuineIntel") + leaf(1, 0, 0x906EA, 0, 0, 0) +
                          leaf(0x80000000, 0, 0x80000004, 0, 0, 0) + brand_text_leaves("x");
    const std::string out = after_banner(replay(m, {"/s"}).out);
    EXPECT_EQ(lines_with(out, "CPU ID: ").at(0),
              "CPU ID: 0 - type: 0 (primary), family: 0 - unknown, model: 0, stepping: 0");
    EXPECT_EQ(lines_with(out, "CPUID level").size(), 1u);
}

// The terminal's form of the processor's texts: printable ASCII stays, every other byte is
// '?', one for one, up to the first NUL or the end of the buffer.
TEST(Identity, PrintableCopyOfATerminal) {
    // The size counts the closing NUL, so size 4 keeps three characters of "abcdef". No row may
    // exceed the 49 bytes of the output buffer below. The literal with \x07 is split before its
    // "b" because a hex escape takes every hex digit that follows, and \x07b would be one
    // character.
    struct row {
        const char* text;
        size_t size;
        const char* shown;
    };
    // clang-format off
    const row rows[] = {
        {" ~Intel",                 49, " ~Intel"},       // 0x20 and 0x7E are printable
        {"\x1f\x7f\x80\x9b\xff",       49, "?????"},         // C0, DEL, C1, the top byte
        {"a\x1b]0;x\x07" "b",       49, "a?]0;x?b"},
        {"ab\0\x1b",                49, "ab"},            // the text ends at its NUL
        {"abcdef",                  4,  "abc"},           // and at the buffer's end
    };
    // clang-format on
    for (const row& r : rows) {
        char out[49];
        printable_copy(r.text, out, r.size);
        EXPECT_STREQ(out, r.shown) << r.text;
    }
}

// The printers of the processor's texts take the driver's one answer to "is standard output
// a terminal": control bytes become '?' on a terminal only.
TEST(Identity, TextPrintersShowControlBytesOnlyOnATerminal) {
    const char vendor[] = "Genuine\x1bIntel";
    const char brand[] = "Core\x07(TM)";
    // The last argument says whether the output is a terminal. The same bytes must pass through
    // unchanged when it is false, so redirected reports keep the processor's exact text.
    EXPECT_EQ(stdout_of([&] { print_vendor_and_brand(vendor, brand, true); }),
              "\nCPU vendor name: Genuine?Intel\nCPU name: Core?(TM)\n");
    // A null brand means the processor has none, and then the name line is left out altogether.
    EXPECT_EQ(stdout_of([&] { print_vendor_and_brand(vendor, nullptr, false); }),
              "\nCPU vendor name: Genuine\x1bIntel\n");
    EXPECT_EQ(stdout_of([&] { print_easter_egg(brand, true); }), "CPUID easter egg: Core?(TM)\n");
    EXPECT_EQ(stdout_of([&] { print_easter_egg(brand, false); }),
              "CPUID easter egg: Core\x07(TM)\n");
}

TEST(Identity, VendorLinePrintsUpToANul) {
    // The four NULs fill EDX, the middle of the vendor text, while ECX still holds "VMKV". The
    // line must end at the first NUL and not skip over it to the last four characters.
    const std::string m = vendor_leaf0(1, "KVMK\0\0\0\0VMKV") + leaf(1, 0, 0x633, 0, 0, 0);
    const std::string out = after_banner(replay(m, {"/s"}).out);
    EXPECT_EQ(lines_with(out, "CPU vendor name: ").at(0), "CPU vendor name: KVMK");
}

struct name_case {
    const char* vendor;
    uint32_t eax;
    std::string brand;  // empty: no brand leaves
    const char* lines;  // what follows "DB CPU name: "
};

// An unknown vendor and E2K both get the name that signature 0x906EA has among Intel's. The Rise
// rows show that the easter egg does not depend on a database entry: 0x515 has none and still
// prints the egg, while 0x585 has one and prints no egg.
TEST(NameLine, FallBackAndTheRiseEasterEgg) {
    const name_case cases[] = {
        {"Unknown CPU!", 0x906EA, "", "Core i3/5/7/9-8x00/9xx0 Coffee Lake-H/S, LGA 1151, 14nm\n"},
        {"E2K MACHINE ", 0x906EA, "", "Core i3/5/7/9-8x00/9xx0 Coffee Lake-H/S, LGA 1151, 14nm\n"},
        {"GenuineIntel", 0x1632, "", "No database entry for this CPU, please e-mail to author.\n"},
        {"RiseRiseRise", 0x505, "",
         "Rise mP6 iDragon 166-250, Socket 7, 0.25um\nCPUID easter egg: Rise easter egg!\n"},
        {"RiseRiseRise", 0x515, "",
         "No database entry for this CPU, please e-mail to author.\nCPUID easter egg: Rise easter "
         "egg!\n"},
        {"RiseRiseRise", 0x585, "", "Rise mP6 iDragon II 250-350, Socket 7, 0.25um\n"},
        // The 16 bytes replace the brand's start; its tail follows up to its NUL.
        {"RiseRiseRise", 0x1520, "0123456789ABCDEFtail of brand",
         "Rise mP6 iDragon 166-250, Socket 7, 0.18um\nCPUID easter egg: Rise easter egg!tail of "
         "brand\n"},
    };
    for (const name_case& c : cases) {
        // The hidden leaf is recorded for every vendor, so a row without the egg line shows that
        // the program did not print it, not that the machine had no text to give.
        std::string m = vendor_leaf0(1, c.vendor) + leaf(1, 0, c.eax, 0, 0, 0) +
                        // The hidden leaf: EBX, EDX, ECX, EAX make the text.
                        leaf(0x5A4E, 0, word("egg!"), word("Rise"), word("ter "), word(" eas"));
        if (!c.brand.empty())
            m += leaf(0x80000000, 0, 0x80000004, 0, 0, 0) + brand_text_leaves(c.brand);
        const std::string out = replay(m, {"/s"}).out;
        const size_t at = out.find("DB CPU name: ");
        // This has to stop the test: npos plus 13 wraps round to 12, and the comparison below
        // would then start at an unrelated place in the output.
        ASSERT_NE(at, std::string::npos);
        // 13 is the length of "DB CPU name: ". The rest of the output is compared to its very end,
        // so these lines must also be the last of the report.
        EXPECT_EQ(out.substr(at + 13), c.lines) << c.vendor << std::hex << c.eax;
    }
}

// The identification decoders on literal registers: level counts and vendor, the brand
// without its leading blanks, the CPU ID, and the hidden leaf's text over the brand.
TEST(IdentityDecoders, EveryField) {
    // Registers are listed as EAX, EBX, ECX, EDX, so the vendor's last four characters stand
    // before its middle four. The counts are the maximum plus one in 32 bits: 0xFFFFFFFF wraps to
    // 0 standard levels, while as an extended maximum it gives 0x80000000. An extended maximum
    // below 0x80000000 counts as no levels.
    struct level_case {
        cpuid_regs leaf0;
        uint32_t max_ext;
        uint32_t std_levels, ext_levels;
        const char* vendor;
        vendor_code_t vendor_code;
    };
    // clang-format off
    const level_case levels[] = {
        {{0x16, word("Genu"), word("ntel"), word("ineI")}, 0x80000008, 0x17, 9,          "GenuineIntel", VENDOR_INTEL},
        {{0, word("Auth"), word("cAMD"), word("enti")},    0x8000001F, 1,    0x20,       "AuthenticAMD", VENDOR_AMD},
        {{0xFFFFFFFF, word("Rise"), word("Rise"), word("Rise")}, 0xFFFFFFFF, 0, 0x80000000, "RiseRiseRise", VENDOR_RISE},
        {{2, word("Unkn"), word("CPU!"), word("own ")},    0x7FFFFFFF, 3,    0,          "Unknown CPU!", VENDOR_NONE},
        {{1, 0, 0, 0},                                     0x80000000, 2,    1,          "",             VENDOR_NONE},
    };
    // clang-format on
    for (const level_case& c : levels) {
        SCOPED_TRACE(c.vendor);
        const identity_levels d = decode_levels({c.leaf0, c.max_ext});
        EXPECT_EQ(d.std_levels, c.std_levels);
        EXPECT_EQ(d.ext_levels, c.ext_levels);
        EXPECT_STREQ(d.vendor_string, c.vendor);
        EXPECT_EQ(d.vendor_code, c.vendor_code);
    }

    struct brand_case {
        const char* text;  // 48 bytes or fewer, NUL padded
        const char* brand;
    };
    const brand_case brands[] = {
        {"Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz"},
        {"        Intel(R) Xeon(R) CPU 5140 @ 2.33GHz", "Intel(R) Xeon(R) CPU 5140 @ 2.33GHz"},
        {"  inner  blanks stay ", "inner  blanks stay "},
        {"", ""},
    };
    for (const brand_case& c : brands) {
        SCOPED_TRACE(c.text);
        char b[48] = {};
        // Copying by strlen leaves the remaining bytes zero, as a processor pads its brand. A row
        // longer than 48 characters would overrun the buffer.
        std::memcpy(b, c.text, std::strlen(c.text));
        brand_registers r = {};
        for (int i = 0; i < 3; ++i)
            r.leaves[i] = {word(b + 16 * i), word(b + 16 * i + 4), word(b + 16 * i + 8),
                           word(b + 16 * i + 12)};
        char brand[49];
        // Filling the buffer with a visible character first proves that decode_brand writes the
        // NUL at index 48 itself instead of relying on a zeroed buffer.
        std::memset(brand, 'x', sizeof brand);
        decode_brand(r, brand);
        EXPECT_STREQ(brand, c.brand);
        EXPECT_EQ(brand[48], '\0');
    }
    // 48 blanks leave the NUL at the start; the bytes behind it keep their value.
    {
        brand_registers r = {};
        const uint32_t blanks = word("    ");
        // Inside this loop the name leaf is the register set and hides the helper function of that
        // name.
        for (cpuid_regs& leaf : r.leaves) leaf = {blanks, blanks, blanks, blanks};
        char brand[49];
        decode_brand(r, brand);
        EXPECT_EQ(brand[0], '\0');
        // The text now ends at index 0, but the last blank is still at index 47: dropping the
        // blanks does not clear the rest of the buffer.
        EXPECT_EQ(brand[47], ' ');
    }

    // All bits set in the input give the mask itself, 0x0FFF3FFF. In the last row it takes both
    // the top F and the C away: 0xC543 becomes 0x0543.
    EXPECT_EQ(decode_cpu_id(0xFFFFFFFF), 0x0FFF3FFFU);
    EXPECT_EQ(decode_cpu_id(0x000906EA), 0x000906EAU);
    EXPECT_EQ(decode_cpu_id(0xF000C543), 0x00000543U);

    // The egg is exactly 16 bytes and no NUL is written after it, so what the buffer held from
    // index 16 on still follows. A caller without a brand therefore needs a zero there for the
    // text to end.
    char brand[49] = "0123456789ABCDEFtail of brand";
    decode_easter_egg({word("egg!"), word("Rise"), word("ter "), word(" eas")}, brand);
    EXPECT_STREQ(brand, "Rise easter egg!tail of brand");
    EXPECT_EQ(stdout_of([&] { print_easter_egg(brand, false); }),
              "CPUID easter egg: Rise easter egg!tail of brand\n");
}

}  // namespace
