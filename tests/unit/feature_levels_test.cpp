// The feature-name table, the feature registers read from a CPU's leaves, and the x86-64
// levels decided from them, on made-up registers.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ident/feature_names.h"
#include "ident/feature_words.h"
#include "survey/levels.h"

namespace {

// The bit Linux shows under `name`; the test fails for a name the table lacks.
feature_bit bit_named(const std::string& name) {
    // A linear scan of the half-open range between the two pointers. Names are compared as whole
    // strings, so "avx" does not match "avx2".
    for (const named_feature* f = feature_names_begin; f != feature_names_end; ++f)
        if (name == f->name) return {f->word, f->bit};
    // ADD_FAILURE records the failure without returning, which a function with a result needs, as
    // the ASSERT macros work only in void functions. The caller goes on with word 0 bit 0, which
    // is pni, so later mismatches in the same test may only follow from this one.
    ADD_FAILURE() << "no feature " << name;
    return {0, 0};
}

// Word 0 is leaf 1 ECX. The table has no name for this bit, so bit_named cannot find it and the
// tests need this constant.
constexpr feature_bit OSXSAVE = {0, 27};  // leaf 1 ECX bit 27, which Linux does not show

// Features from names separated by blanks; "osxsave" for leaf 1 ECX bit 27.
feature_words with(const std::string& names) {
    // Bits are only ORed in below, so the result is right only if a default feature_words starts
    // with all words zero. An empty string then gives a CPU without features.
    feature_words f;
    std::istringstream in(names);
    std::string name;
    while (in >> name) {
        const feature_bit b = name == "osxsave" ? OSXSAVE : bit_named(name);
        // The unsigned 1u keeps a shift to bit 31 well defined. A name given twice sets the same
        // bit again and changes nothing.
        f.words[b.word] |= 1u << b.bit;
    }
    return f;
}

// Each longer list starts with the whole of the one before, and the rows below cut these strings
// by length. "lm" must stay first here, since substr(3) is used to drop "lm ".
const std::string V1 = "lm cmov cx8 fpu fxsr mmx sse sse2";
const std::string V2 = V1 + " cx16 lahf_lm popcnt pni sse4_1 sse4_2 ssse3";
// "osxsave" must stay last: the rows below remove it as the final 8 characters, the blank and the
// 7 letters.
const std::string V3 = V2 + " avx avx2 bmi1 bmi2 f16c fma abm movbe osxsave";
const std::string V4 = V3 + " avx512f avx512bw avx512cd avx512dq avx512vl";

TEST(FeatureNames, TableIsSortedUniqueAndWellFormed) {
    std::set<std::string> seen;
    const named_feature* previous = nullptr;
    for (const named_feature* f = feature_names_begin; f != feature_names_end; ++f) {
        // The bounds are asserted, not just expected, because the ordering check further down
        // packs word and bit into one number and makes sense only for bits below 32.
        ASSERT_LT(f->word, FEATURE_REGISTER_COUNT) << f->name;
        ASSERT_LT(f->bit, 32) << f->name;
        // Must come before the std::string is built, as constructing one from a null pointer is
        // undefined.
        ASSERT_NE(f->name, nullptr);
        const std::string name = f->name;
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"),
                  std::string::npos)
            << name;
        EXPECT_TRUE(seen.insert(name).second) << "twice: " << name;
        if (previous != nullptr) {
            // Word and bit form one key with the bit in the low 5 places: word 0 bit 31 is 31 and
            // word 1 bit 0 is 32. The strict comparison also rejects two names for the same bit.
            EXPECT_LT(previous->word << 5 | previous->bit, f->word << 5 | f->bit) << name;
        }
        previous = f;
    }
}

TEST(FeatureNames, RegistersAreSortedAndFound) {
    for (size_t i = 0; i < feature_registers.size(); ++i) {
        const feature_register& r = feature_registers[i];
        // Looking up a register's own leaf, sub-leaf and name must lead back to its place in the
        // array. The cast is there because the lookup returns a signed index, with -1 for not
        // found.
        EXPECT_EQ(feature_register_index(r.leaf, r.subleaf, r.reg), static_cast<int>(i));
        if (i == 0) continue;
        // Leaf decides first, then sub-leaf, then the register's enum value. Strictly less means
        // that a register listed twice fails too.
        const feature_register& p = feature_registers[i - 1];
        EXPECT_LT(std::make_tuple(p.leaf, p.subleaf, p.reg),
                  std::make_tuple(r.leaf, r.subleaf, r.reg));
    }
    // The names of the words are their registers' indices.
    EXPECT_EQ(feature_register_index(1, 0, cpuid_reg::ECX), WORD_1_ECX);
    EXPECT_EQ(feature_register_index(7, 1, cpuid_reg::EDX), WORD_7_1_EDX);
    EXPECT_EQ(feature_register_index(0xD, 1, cpuid_reg::EAX), WORD_D_1_EAX);
    EXPECT_EQ(feature_register_index(0x80000021, 0, cpuid_reg::EAX), WORD_80000021_EAX);
    // Ties the last named word to the size of the array, so a register appended without a new word
    // constant fails here.
    EXPECT_EQ(static_cast<size_t>(WORD_80000021_EAX) + 1, FEATURE_REGISTER_COUNT);
    // Counts and sizes are no feature registers.
    EXPECT_EQ(feature_register_index(7, 0, cpuid_reg::EAX), -1);
    EXPECT_EQ(feature_register_index(0xD, 1, cpuid_reg::EBX), -1);
    EXPECT_EQ(feature_register_index(1, 0, cpuid_reg::EBX), -1);
}

TEST(FeatureNames, LinuxNamesAndPlacesOfUnnamedBits) {
    struct row {
        uint32_t leaf, subleaf;
        cpuid_reg reg;
        uint8_t bit;
        const char* name;
    };
    // clang-format off
    const row rows[] = {
        {0x00000001, 0, cpuid_reg::ECX,  0, "pni"},
        {0x00000001, 0, cpuid_reg::ECX, 27, "0x1.0:ecx[27]"},     // OSXSAVE: not shown
        {0x00000001, 0, cpuid_reg::EDX, 10, "0x1.0:edx[10]"},     // reserved
        {0x00000001, 0, cpuid_reg::EDX, 21, "dts"},
        {0x00000006, 0, cpuid_reg::ECX,  3, "epb"},
        {0x00000007, 0, cpuid_reg::EBX,  5, "avx2"},
        {0x00000007, 0, cpuid_reg::EBX,  6, "0x7.0:ebx[6]"},      // FDP_EXCPTN_ONLY: not shown
        {0x00000007, 0, cpuid_reg::EDX, 31, "0x7.0:edx[31]"},
        {0x00000007, 1, cpuid_reg::EAX,  5, "avx512_bf16"},
        {0x00000007, 1, cpuid_reg::EDX, 19, "0x7.1:edx[19]"},
        {0x0000000D, 1, cpuid_reg::EAX,  3, "xsaves"},
        {0x00000014, 0, cpuid_reg::EBX,  0, "0x14.0:ebx[0]"},
        {0x80000001, 0, cpuid_reg::ECX,  5, "abm"},
        {0x80000001, 0, cpuid_reg::EDX, 26, "pdpe1gb"},
        {0x80000001, 0, cpuid_reg::EDX,  0, "0x80000001.0:edx[0]"},
        {0x80000001, 0, cpuid_reg::EDX, 29, "lm"},
        {0x80000007, 0, cpuid_reg::EDX,  8, "constant_tsc"},
        {0x80000008, 0, cpuid_reg::EBX,  9, "wbnoinvd"},
        {0x80000021, 0, cpuid_reg::EAX,  2, "0x80000021.0:eax[2]"},
    };
    // clang-format on
    for (const row& r : rows) {
        const int word = feature_register_index(r.leaf, r.subleaf, r.reg);
        // Stops at -1, which the cast to uint8_t below would turn into word 255.
        ASSERT_GE(word, 0) << r.name;
        EXPECT_EQ(feature_name({static_cast<uint8_t>(word), r.bit}), r.name);
    }
}

// A CPU answering from a table of (leaf, sub-leaf) pairs, 0 elsewhere.
cpuid_answer answering(const std::map<std::pair<uint32_t, uint32_t>, cpuid_regs>& leaves) {
    // The map is captured by copy, because callers pass a temporary that is gone by the time a
    // stored answer function is called.
    return [leaves](uint32_t leaf, uint32_t subleaf) {
        auto it = leaves.find({leaf, subleaf});
        return it == leaves.end() ? cpuid_regs{0, 0, 0, 0} : it->second;
    };
}

TEST(FeatureWords, LeavesAboveTheirMaximumHoldNoFeatures) {
    // The fields run eax, ebx, ecx, edx. Here 0x20 in ebx is bit 5; in the next two, 0x10 in eax
    // is bit 4 and 0x20000000 in edx is bit 29.
    const cpuid_regs leaf7 = {1, 0x20, 0, 0};          // sub-leaf 1 exists; avx2
    const cpuid_regs leaf7_1 = {0x10, 0, 0, 0};        // avx_vnni
    const cpuid_regs ext1 = {0, 0, 0x21, 0x20000000};  // lahf_lm abm, lm
    const feature_bit avx2 = bit_named("avx2");
    const feature_bit avx_vnni = bit_named("avx_vnni");
    const feature_bit lm = bit_named("lm");
    struct row {
        uint32_t basic_max, leaf7_eax, extended_max;
        bool avx2, avx_vnni, lm;
    };
    // clang-format off
    const row rows[] = {
        {0x0D, 1, 0x80000008, true,  true,  true},
        {0x06, 1, 0x80000008, false, false, true},   // leaf 7 above the maximum
        {0x0D, 0, 0x80000008, true,  false, true},   // sub-leaf 1 above leaf 7's maximum
        {0x0D, 1, 0x80000000, true,  true,  false},  // 0x80000001 above the maximum
        {0x0D, 1, 0x00000000, true,  true,  false},  // no extended range announced
        {0x0D, 1, 0x80010000, true,  true,  false},  // a maximum outside the range
        {0x40000000, 1, 0x80000008, false, false, true},  // the basic maximum out of range
    };
    // clang-format on
    for (const row& r : rows) {
        cpuid_regs seven = leaf7;
        seven.eax = r.leaf7_eax;
        // The feature bits are present in the answers for all rows, so only the maxima can hide
        // them. With leaf7_eax 0, for example, sub-leaf 1 still answers 0x10, yet avx_vnni must
        // come out false.
        const feature_words f =
            decode_feature_words(answering({{{0, 0}, {r.basic_max, 0, 0, 0}},
                                            {{7, 0}, seven},
                                            {{7, 1}, leaf7_1},
                                            {{0x80000000, 0}, {r.extended_max, 0, 0, 0}},
                                            {{0x80000001, 0}, ext1}}));
        // The numbers print in decimal: the second row reads "6/1/2147483656".
        const std::string at = std::to_string(r.basic_max) + "/" + std::to_string(r.leaf7_eax) +
                               "/" + std::to_string(r.extended_max);
        EXPECT_EQ(f.has(avx2), r.avx2) << at;
        EXPECT_EQ(f.has(avx_vnni), r.avx_vnni) << at;
        EXPECT_EQ(f.has(lm), r.lm) << at;
    }
}

TEST(FeatureWords, EachRegisterFromItsLeaf) {
    // Registers that hold no features carry values such as 0x999 or 0xDEAD, so reading the wrong
    // one shows up in the result. Leaf 7 gives 0 as its highest sub-leaf, so sub-leaf 1 is not
    // used.
    const feature_words f = decode_feature_words(answering({
        {{0, 0}, {0x14, 0, 0, 0}},
        {{1, 0}, {0xAAAA, 0xBBBB, 0x11, 0x22}},
        {{6, 0}, {0x33, 0xDEAD, 0x44, 0xBEEF}},
        {{7, 0}, {0, 0x55, 0x66, 0x77}},
        {{0xD, 1}, {0x88, 0x999, 0x999, 0x999}},
        {{0x14, 0}, {0x1, 0xAA, 0xBB, 0x999}},
        {{0x80000000, 0}, {0x80000021, 0, 0, 0}},
        {{0x80000001, 0}, {0x999, 0x999, 0xCC, 0xDD}},
        {{0x80000007, 0}, {0x999, 0xEE, 0x999, 0xFF}},
        {{0x80000008, 0}, {0x3030, 0x123, 0x999, 0x999}},
        {{0x80000021, 0}, {0x456, 0x999, 0x999, 0x999}},
    }));
    // In the sorted order of the registers: the four zeros are leaf 7 sub-leaf 1, then 0x88 comes
    // from leaf 0xD sub-leaf 1, 0xAA and 0xBB from leaf 0x14, and the rest from the extended
    // leaves.
    const std::vector<uint32_t> expected = {0x11, 0x22, 0x33, 0x44, 0x55,  0x66, 0x77,
                                            0,    0,    0,    0,    0x88,  0xAA, 0xBB,
                                            0xCC, 0xDD, 0xEE, 0xFF, 0x123, 0x456};
    EXPECT_EQ(std::vector<uint32_t>(f.words.begin(), f.words.end()), expected);
}

TEST(Levels, LevelAndWhatTheNextLacks) {
    struct row {
        std::string features;
        int level;
        std::string text;  // for --level
    };
    // Since V4 begins with V3, dropping the 8 characters before V3.size() removes " osxsave" from
    // its middle, and what follows still starts with a blank. V3.substr(V2.size()) is likewise
    // just the names v3 adds. Missing features are expected in the order of the level's list, not
    // of the input: "fpu cx8 cmov mmx" lacks "lm fxsr sse sse2".
    const row rows[] = {
        {V4, 4, "x86-64-v4"},
        {V3, 3, "x86-64-v3 (v4 lacks avx512f avx512bw avx512cd avx512dq avx512vl)"},
        {V3 + " avx512f avx512cd", 3, "x86-64-v3 (v4 lacks avx512bw avx512dq avx512vl)"},
        {V2, 2, "x86-64-v2 (v3 lacks avx avx2 bmi1 bmi2 f16c fma abm movbe 0x1.0:ecx[27])"},
        // AVX without the OS's XSAVE does not count, as glibc does not take it.
        {V3.substr(0, V3.size() - 8), 2, "x86-64-v2 (v3 lacks 0x1.0:ecx[27])"},
        // AVX-512 without OSXSAVE: neither v3 nor v4.
        {V4.substr(0, V3.size() - 8) + V4.substr(V3.size()), 2,
         "x86-64-v2 (v3 lacks 0x1.0:ecx[27])"},
        {V1, 1, "x86-64-v1 (v2 lacks cx16 lahf_lm popcnt pni sse4_1 sse4_2 ssse3)"},
        {V1 + " cx16 popcnt pni sse4_1 sse4_2 ssse3", 1, "x86-64-v1 (v2 lacks lahf_lm)"},
        // A v4 feature set without long mode is no x86-64 processor.
        {V4.substr(3), 0, "not x86-64 (lacks lm)"},
        {"fpu cx8 cmov mmx", 0, "not x86-64 (lacks lm fxsr sse sse2)"},
        {"", 0, "not x86-64 (lacks lm cmov cx8 fpu fxsr mmx sse sse2)"},
        // The v3 list above a failed v2 list does not raise the level.
        {V1 + " " + V3.substr(V2.size()), 1,
         "x86-64-v1 (v2 lacks cx16 lahf_lm popcnt pni sse4_1 sse4_2 ssse3)"},
    };
    for (const row& r : rows) {
        const feature_words f = with(r.features);
        EXPECT_EQ(x86_64_level(f), r.level) << r.features;
        // Target 0 asks for no particular level: the text then names what the next level up lacks,
        // and nothing after v4.
        EXPECT_EQ(level_text(f, 0), r.text) << r.features;
    }
}

TEST(Levels, TextForARequestedLevel) {
    struct row {
        std::string features;
        int target;
        std::string text;
    };
    // A target already reached adds no list, and the text shows the level the CPU has, so V4 with
    // target 2 gives "x86-64-v4". For a higher target the gaps of all levels up to it are joined,
    // lowest first. Below v1, target 1 gives the plain "lacks" form, while target 2 names v2 even
    // if the missing feature belongs to v1.
    const row rows[] = {
        {V3, 3, "x86-64-v3"},
        {V4, 2, "x86-64-v4"},
        {V3, 4, "x86-64-v3 (v4 lacks avx512f avx512bw avx512cd avx512dq avx512vl)"},
        {V2 + " avx2", 4,
         "x86-64-v2 (v4 lacks avx bmi1 bmi2 f16c fma abm movbe 0x1.0:ecx[27] avx512f avx512bw "
         "avx512cd avx512dq avx512vl)"},
        {V1, 1, "x86-64-v1"},
        {V2.substr(3), 1, "not x86-64 (lacks lm)"},
        {V2.substr(3), 2, "not x86-64 (v2 lacks lm)"},
        {"lm", 3,
         "not x86-64 (v3 lacks cmov cx8 fpu fxsr mmx sse sse2 cx16 lahf_lm popcnt pni sse4_1 "
         "sse4_2 ssse3 avx avx2 bmi1 bmi2 f16c fma abm movbe 0x1.0:ecx[27])"},
    };
    for (const row& r : rows)
        EXPECT_EQ(level_text(with(r.features), r.target), r.text) << r.features << " v" << r.target;
}

TEST(Levels, ListsAreThePsAbisWithLongModeFirst) {
    // Joins a list's names with single blanks, so the comparisons below check the order as well as
    // the contents.
    const auto names = [](int level) {
        std::string text;
        for (const feature_bit b : level_list(level))
            text += (text.empty() ? "" : " ") + feature_name(b);
        return text;
    };
    EXPECT_EQ(names(1), "lm cmov cx8 fpu fxsr mmx sse sse2");
    EXPECT_EQ(names(2), "cx16 lahf_lm popcnt pni sse4_1 sse4_2 ssse3");
    // OSXSAVE appears by its place because it has no name in the table.
    EXPECT_EQ(names(3), "avx avx2 bmi1 bmi2 f16c fma abm movbe 0x1.0:ecx[27]");
    EXPECT_EQ(names(4), "avx512f avx512bw avx512cd avx512dq avx512vl");
    // Levels outside 1 to 4 give an empty list, so a loop over one does nothing.
    EXPECT_TRUE(level_list(0).empty());
    EXPECT_TRUE(level_list(5).empty());
}

}  // namespace
