// x86-64 levels: the psABI's lists of each level, by feature register and bit.
#include "survey/levels.h"

#include <iterator>

namespace {

// clang-format off
// The baseline: long mode, then the psABI's list as glibc checks it. The psABI also lists
// OSFXSR (a CR4 bit, no CPUID bit) and SCE (SYSCALL, which Intel processors report only to
// 64-bit code); glibc checks neither.
constexpr feature_bit v1[] = {
    {WORD_80000001_EDX, 29},    // lm
    {WORD_1_EDX,        15},    // cmov
    {WORD_1_EDX,         8},    // cx8
    {WORD_1_EDX,         0},    // fpu
    {WORD_1_EDX,        24},    // fxsr
    {WORD_1_EDX,        23},    // mmx
    {WORD_1_EDX,        25},    // sse
    {WORD_1_EDX,        26},    // sse2
};
constexpr feature_bit v2[] = {
    {WORD_1_ECX,        13},    // cx16: CMPXCHG16B
    {WORD_80000001_ECX,  0},    // lahf_lm: LAHF-SAHF
    {WORD_1_ECX,        23},    // popcnt
    {WORD_1_ECX,         0},    // pni: SSE3
    {WORD_1_ECX,        19},    // sse4_1
    {WORD_1_ECX,        20},    // sse4_2
    {WORD_1_ECX,         9},    // ssse3
};
constexpr feature_bit v3[] = {
    {WORD_1_ECX,        28},    // avx
    {WORD_7_EBX,         5},    // avx2
    {WORD_7_EBX,         3},    // bmi1
    {WORD_7_EBX,         8},    // bmi2
    {WORD_1_ECX,        29},    // f16c
    {WORD_1_ECX,        12},    // fma
    {WORD_80000001_ECX,  5},    // abm: LZCNT
    {WORD_1_ECX,        22},    // movbe
    {WORD_1_ECX,        27},    // OSXSAVE, which Linux does not show
};
constexpr feature_bit v4[] = {
    {WORD_7_EBX,        16},    // avx512f
    {WORD_7_EBX,        30},    // avx512bw
    {WORD_7_EBX,        28},    // avx512cd
    {WORD_7_EBX,        17},    // avx512dq
    {WORD_7_EBX,        31},    // avx512vl
};
// clang-format on

struct level_entry {
    const feature_bit* begin;
    const feature_bit* end;
};
constexpr level_entry lists[HIGHEST_LEVEL] = {
    {std::begin(v1), std::end(v1)},
    {std::begin(v2), std::end(v2)},
    {std::begin(v3), std::end(v3)},
    {std::begin(v4), std::end(v4)},
};

// Whether the CPU has every feature of one level's own list (1 to 4).
bool has_list(const feature_words& f, int level) {
    for (const feature_bit* b = lists[level - 1].begin; b != lists[level - 1].end; ++b)
        if (!f.has(*b)) return false;
    return true;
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
    if (level < 1 || level > HIGHEST_LEVEL) return {};
    return std::vector<feature_bit>(lists[level - 1].begin, lists[level - 1].end);
}

std::vector<feature_bit> level_lacks(const feature_words& f, int level) {
    std::vector<feature_bit> lacks;
    for (int n = 1; n <= level && n <= HIGHEST_LEVEL; ++n)
        for (const feature_bit* b = lists[n - 1].begin; b != lists[n - 1].end; ++b)
            if (!f.has(*b)) lacks.push_back(*b);
    return lacks;
}

int x86_64_level(const feature_words& f) {
    // Each level needs its own list and those below it.
    int level = 0;
    while (level < HIGHEST_LEVEL && has_list(f, level + 1)) ++level;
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
