// Small builders for recorded-machine texts written inside tests.
#pragma once
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

// clang-format off
constexpr const char* INTEL_VENDOR = "ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69";  // GenuineIntel
constexpr const char* AMD_VENDOR   = "ebx=0x68747541 ecx=0x444d4163 edx=0x69746e65";  // AuthenticAMD
constexpr const char* HYGON_VENDOR = "ebx=0x6f677948 ecx=0x656e6975 edx=0x6e65476e";  // HygonGenuine
// clang-format on

// One leaf line: CPUID (leaf, sub) answers these four registers.
inline std::string leaf(uint32_t leaf, uint32_t sub, uint32_t eax, uint32_t ebx, uint32_t ecx,
                        uint32_t edx) {
    char line[128];
    std::snprintf(line, sizeof line, "0x%08x 0x%02x: eax=0x%08x ebx=0x%08x ecx=0x%08x edx=0x%08x\n",
                  leaf, sub, eax, ebx, ecx, edx);
    return line;
}

// Leaf 0: the highest standard leaf and the vendor registers.
inline std::string leaf0(uint32_t max_leaf, const char* vendor = INTEL_VENDOR) {
    char line[128];
    std::snprintf(line, sizeof line, "0x00000000 0x00: eax=0x%08x %s\n", max_leaf, vendor);
    return line;
}

// Leaves 0x80000000 and 0x80000002..4 announcing and holding a brand string (at most 48
// characters, NUL-padded).
inline std::string brand_leaves(const std::string& brand) {
    std::string text = leaf(0x80000000, 0, 0x80000004, 0, 0, 0);
    uint32_t regs[12] = {};
    for (size_t i = 0; i < brand.size() && i < 48; ++i)
        regs[i / 4] |= static_cast<uint32_t>(static_cast<unsigned char>(brand[i])) << (8 * (i % 4));
    for (uint32_t l = 0; l < 3; ++l)
        text +=
            leaf(0x80000002 + l, 0, regs[4 * l], regs[4 * l + 1], regs[4 * l + 2], regs[4 * l + 3]);
    return text;
}

// A `msr` statement; the values are read in turn, the last one repeating.
inline std::string msr(uint32_t index, std::initializer_list<uint64_t> values) {
    char head[32];
    std::snprintf(head, sizeof head, "msr 0x%X =", index);
    std::string text = head;
    for (const uint64_t v : values) {
        char value[32];
        std::snprintf(value, sizeof value, " 0x%llX", static_cast<unsigned long long>(v));
        text += value;
    }
    return text + "\n";
}
