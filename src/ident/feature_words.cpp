// The feature registers of one CPU from its answers.
#include "ident/feature_words.h"

namespace {

uint32_t register_of(const cpuid_regs& r, cpuid_reg reg) {
    switch (reg) {
        case cpuid_reg::EAX:
            return r.eax;
        case cpuid_reg::EBX:
            return r.ebx;
        case cpuid_reg::ECX:
            return r.ecx;
        case cpuid_reg::EDX:
            return r.edx;
    }
    return 0;
}

// Whether a range's base leaf (0 or 0x80000000) announces `leaf`: its EAX, the range's
// maximum, lies within the range and at or above the leaf.
bool announces(uint32_t base_eax, uint32_t base, uint32_t leaf) {
    return base_eax >= base && base_eax <= (base | 0xFFFFu) && leaf <= base_eax;
}

}  // namespace

feature_words decode_feature_words(const cpuid_answer& cpuid) {
    feature_words f;
    const uint32_t basic_max = cpuid(0, 0).eax;
    const uint32_t extended_max = cpuid(0x80000000, 0).eax;
    // Leaf 7 sub-leaf 0 EAX: the highest sub-leaf of leaf 7.
    const uint32_t leaf7_max = announces(basic_max, 0, 7) ? cpuid(7, 0).eax : 0;
    uint32_t leaf = 0;
    uint32_t subleaf = 0;
    cpuid_regs answer{};
    bool present = false;
    for (size_t i = 0; i < feature_registers.size(); ++i) {
        const feature_register& r = feature_registers[i];
        if (i == 0 || r.leaf != leaf || r.subleaf != subleaf) {
            leaf = r.leaf;
            subleaf = r.subleaf;
            const uint32_t base = leaf & 0x80000000u;
            present = announces(base == 0 ? basic_max : extended_max, base, leaf) &&
                      (leaf != 7 || subleaf <= leaf7_max);
            answer = present ? cpuid(leaf, subleaf) : cpuid_regs{0, 0, 0, 0};
        }
        f.words[i] = register_of(answer, r.reg);
    }
    return f;
}

feature_words common_features(const feature_words& a, const feature_words& b) {
    feature_words f;
    for (size_t i = 0; i < f.words.size(); ++i) f.words[i] = a.words[i] & b.words[i];
    return f;
}
