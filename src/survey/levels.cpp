// x86-64 levels: the psABI's lists of each level, by feature register and bit.
#include "survey/levels.h"

#include <iterator>

namespace {

struct level_feature {
    uint32_t leaf;
    cpuid_reg reg;
    uint8_t bit;
};

// clang-format off
// The baseline: long mode, then the psABI's list as glibc checks it. The psABI also lists
// OSFXSR (a CR4 bit, no CPUID bit) and SCE (SYSCALL, which Intel processors report only to
// 64-bit code); glibc checks neither.
constexpr level_feature v1[] = {
    {0x80000001, cpuid_reg::EDX, 29},   // lm
    {0x00000001, cpuid_reg::EDX, 15},   // cmov
    {0x00000001, cpuid_reg::EDX,  8},   // cx8
    {0x00000001, cpuid_reg::EDX,  0},   // fpu
    {0x00000001, cpuid_reg::EDX, 24},   // fxsr
    {0x00000001, cpuid_reg::EDX, 23},   // mmx
    {0x00000001, cpuid_reg::EDX, 25},   // sse
    {0x00000001, cpuid_reg::EDX, 26},   // sse2
};
constexpr level_feature v2[] = {
    {0x00000001, cpuid_reg::ECX, 13},   // cx16: CMPXCHG16B
    {0x80000001, cpuid_reg::ECX,  0},   // lahf_lm: LAHF-SAHF
    {0x00000001, cpuid_reg::ECX, 23},   // popcnt
    {0x00000001, cpuid_reg::ECX,  0},   // pni: SSE3
    {0x00000001, cpuid_reg::ECX, 19},   // sse4_1
    {0x00000001, cpuid_reg::ECX, 20},   // sse4_2
    {0x00000001, cpuid_reg::ECX,  9},   // ssse3
};
constexpr level_feature v3[] = {
    {0x00000001, cpuid_reg::ECX, 28},   // avx
    {0x00000007, cpuid_reg::EBX,  5},   // avx2
    {0x00000007, cpuid_reg::EBX,  3},   // bmi1
    {0x00000007, cpuid_reg::EBX,  8},   // bmi2
    {0x00000001, cpuid_reg::ECX, 29},   // f16c
    {0x00000001, cpuid_reg::ECX, 12},   // fma
    {0x80000001, cpuid_reg::ECX,  5},   // abm: LZCNT
    {0x00000001, cpuid_reg::ECX, 22},   // movbe
    {0x00000001, cpuid_reg::ECX, 27},   // OSXSAVE, which Linux does not show
};
constexpr level_feature v4[] = {
    {0x00000007, cpuid_reg::EBX, 16},   // avx512f
    {0x00000007, cpuid_reg::EBX, 30},   // avx512bw
    {0x00000007, cpuid_reg::EBX, 28},   // avx512cd
    {0x00000007, cpuid_reg::EBX, 17},   // avx512dq
    {0x00000007, cpuid_reg::EBX, 31},   // avx512vl
};
// clang-format on

struct level_entry {
    const level_feature* begin;
    const level_feature* end;
};
constexpr level_entry lists[HIGHEST_LEVEL] = {
    {std::begin(v1), std::end(v1)},
    {std::begin(v2), std::end(v2)},
    {std::begin(v3), std::end(v3)},
    {std::begin(v4), std::end(v4)},
};

feature_bit bit_of(const level_feature& l) {
    const int word = feature_register_index(l.leaf, 0, l.reg);
    return {static_cast<uint8_t>(word), l.bit};
}

std::string names_of(const std::vector<feature_bit>& bits) {
    std::string text;
    for (const feature_bit b : bits) {
        if (!text.empty()) text += ' ';
        text += feature_name(b);
    }
    return text;
}

}  // namespace

std::vector<feature_bit> level_list(int level) {
    std::vector<feature_bit> bits;
    if (level < 1 || level > HIGHEST_LEVEL) return bits;
    for (const level_feature* l = lists[level - 1].begin; l != lists[level - 1].end; ++l)
        bits.push_back(bit_of(*l));
    return bits;
}

std::vector<feature_bit> level_lacks(const feature_words& f, int level) {
    std::vector<feature_bit> lacks;
    for (int n = 1; n <= level && n <= HIGHEST_LEVEL; ++n)
        for (const feature_bit b : level_list(n))
            if (!f.has(b)) lacks.push_back(b);
    return lacks;
}

int x86_64_level(const feature_words& f) {
    int level = 0;
    // Each level's features with all those below it; the lacks of level n+1 beyond those of
    // level n are its own list's.
    while (level < HIGHEST_LEVEL) {
        bool met = true;
        for (const feature_bit b : level_list(level + 1)) met = met && f.has(b);
        if (!met) break;
        ++level;
    }
    return level;
}

std::string level_text(const feature_words& f, int target) {
    const int level = x86_64_level(f);
    const int wanted = target == 0 ? level + 1 : target;
    std::string met = level == 0 ? "not x86-64" : "x86-64-v" + std::to_string(level);
    if (wanted > HIGHEST_LEVEL || level >= wanted) return met;
    const std::string lacking = names_of(level_lacks(f, wanted));
    if (level == 0 && wanted == 1) return met + " (lacks " + lacking + ")";
    return met + " (v" + std::to_string(wanted) + " lacks " + lacking + ")";
}
