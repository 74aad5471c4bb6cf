// Middle of the report: the brand index (or the L3 figures), the feature flags of
// leaves 1, 7, 0x80000001 and 0x80000008, and the layout of the initial APIC ID.
#include "ident/features.h"

#include <cstddef>
#include <cstdio>
#include <iterator>

#include "hw/machine.h"
#include "ident/identity.h"
#include "state/cpu_state.h"
#include "state/registers.h"
#include "topology/caches.h"
#include "topology/cores.h"

namespace {

// clang-format off
// Leaf 1 EBX bits 7:0, the brand index; index 0 (no brand index) is never looked up.
constexpr const char* brand_index_names[24] = {
    "unknown",      // 0
    "Celeron",      // 1
    "PIII",         // 2
    "PIII Xeon",    // 3
    "PIII",         // 4
    "unknown",      // 5
    "PIII-M",       // 6
    "Celeron-M",    // 7
    "Pentium4",     // 8
    "Pentium4",     // 9
    "Celeron",      // 10
    "Xeon",         // 11
    "Xeon MP",      // 12
    "unknown",      // 13
    "Pentium4-M",   // 14
    "Celeron-M",    // 15
    "unknown",      // 16
    "Mobile",       // 17
    "Celeron-M",    // 18
    "Celeron-M",    // 19
    "Celeron",      // 20
    "Mobile",       // 21
    "Pentium-M",    // 22
    "Celeron-M",    // 23
};
// clang-format on

// Leaf 1 EDX bit 28: the package may hold more than one logical processor.
bool multi_threading() { return bit(cpu_state.leaf1_edx, EDX_HTT) != 0; }

void read_feature_leaves() {
    cpu_state_t& s = cpu_state;
    if (has_ext_leaf(0x80000001)) {
        s.ext_edx = cpuid(0x80000001).edx;
        // leaf 0x80000008 EAX: physical (7:0) and linear (15:8) address widths
        if (has_ext_leaf(0x80000008)) s.addr_widths = cpuid(0x80000008).eax;
    } else {
        // Without extended leaves the long-mode, XD and 1GB-page figures come from leaf 1.
        s.ext_edx = s.leaf1_edx;
    }
    // Leaf 7 subleaf 0 (structured extended feature flags) only on AVX processors.
    s.leaf7_ebx = has_std_leaf(7) && bit(s.leaf1_ecx, ECX_AVX) != 0 ? cpuid(7, 0).ebx : 0;
}

void print_prefix() {
    const uint32_t index = static_cast<uint32_t>(bits(cpu_state.leaf1_ebx, 7, 0));
    if (index != 0)
        std::printf("Brand ID = %X - %s, ", index, brand_index_name(index));
    else if (cpu_state.cache_kb[3] != 0)
        print_l3_fragment();
}

// The registers the feature lines take their flags from.
enum feature_register { LEAF1_EDX, LEAF1_ECX, EXT_EDX, LEAF7_EBX };

// One flag of a feature line: "LABEL: %u", or with no label "/%u" after the flag before it.
struct feature_flag {
    const char* label;
    feature_register reg;
    unsigned bit;
};

// clang-format off
constexpr feature_flag line1_flags[] = {
    {"IA64", LEAF1_EDX, 30}, {"EM64T", EXT_EDX, 29}, {"VM Ext.", LEAF1_ECX, 5},
    {"FPU", LEAF1_EDX, 0}, {"FMA", LEAF1_ECX, 12},
};
constexpr feature_flag line2_flags[] = {
    {"AVX2", LEAF7_EBX, 5}, {"AVX", LEAF1_ECX, ECX_AVX}, {"SSE4.2", LEAF1_ECX, 20},
    {"SSE4.1", LEAF1_ECX, 19}, {"SSSE3", LEAF1_ECX, 9}, {"SSE3", LEAF1_ECX, 0},
    {"SSE2", LEAF1_EDX, 26}, {"SSE", LEAF1_EDX, 25},
};
constexpr feature_flag line3_flags[] = {
    {"MMX", LEAF1_EDX, 23}, {"AES", LEAF1_ECX, 25}, {"V86 Mode Ext.", LEAF1_EDX, 1},
    {"XD bit", EXT_EDX, 20}, {"Safer Mode eXt.(SMX)", LEAF1_ECX, 6}, {"SMEP", LEAF7_EBX, 7},
};
constexpr feature_flag line4_flags[] = {
    {"Multi-Threading", LEAF1_EDX, EDX_HTT}, {"Enhanced Speed Step", LEAF1_ECX, 7},
    {"Thermal monitor 2", LEAF1_ECX, 8}, {"ACPI", LEAF1_EDX, 22},
};
constexpr feature_flag line5_flags[] = {
    {"CPU s/n", LEAF1_EDX, 18}, {"Auto-TCC", LEAF1_EDX, 29}, {"4MB pages", LEAF1_EDX, 3},
    {"1GB pages", EXT_EDX, 26}, {"Page Attr. Table", LEAF1_EDX, 16},
};
// Line 6 after the address widths of leaf 0x80000008, and without that leaf.
constexpr feature_flag line6_flags_after_widths[] = {
    {"PAE-36b", LEAF1_EDX, 6}, {"PSE-36b", LEAF1_EDX, 17}, {"Page Glob.En", LEAF1_EDX, 13},
};
constexpr feature_flag line6_flags[] = {
    {"Physical Address Ext. (36-bit)", LEAF1_EDX, 6}, {"36-bit Page Size Ext.", LEAF1_EDX, 17},
    {"Page Global En.", LEAF1_EDX, 13},
};
// Line 7 around the CLFLUSH line size.
constexpr feature_flag line7_flags_before_size[] = {
    {"Memory Type Range Registers (MTRR)", LEAF1_EDX, 12},
};
constexpr feature_flag line7_flags_after_size[] = {
    {"CMPXCHG8B/16B", LEAF1_EDX, 8}, {nullptr, LEAF1_ECX, 13},
};
// OS/XSAVE: bit 27 (OSXSAVE, enabled by the OS) first, then bit 26 (XSAVE).
constexpr feature_flag line8_flags[] = {
    {"CMOV", LEAF1_EDX, 15}, {"FXSAVE&FXSTOR", LEAF1_EDX, 24}, {"PCLMULDQ", LEAF1_ECX, 1},
    {"MOVBE", LEAF1_ECX, 22}, {"POPCNT", LEAF1_ECX, 23}, {"OS/XSAVE", LEAF1_ECX, 27},
    {nullptr, LEAF1_ECX, 26},
};
constexpr feature_flag line9_flags[] = {
    {"Debug Trace Store 32/64", LEAF1_EDX, 21}, {nullptr, LEAF1_ECX, 2},
    {"Debug Ext.", LEAF1_EDX, 2}, {"RDTSC", LEAF1_EDX, EDX_TSC},
    {"SYSENTER&SYSEXIT", LEAF1_EDX, 11},
};
constexpr feature_flag line10_flags[] = {
    {"Machine-Check Except.", LEAF1_EDX, 7},
    {"Machine-Check Arch. & MCG_CAP reg.", LEAF1_EDX, 14}, {"CLFLUSH", LEAF1_EDX, 19},
};
// Line 11 before the initial APIC ID.
constexpr feature_flag line11_flags[] = {
    {"MSR", LEAF1_EDX, EDX_MSR}, {"APIC/xAPIC (SMP support)", LEAF1_EDX, 9},
    {nullptr, LEAF1_ECX, 21},
};
// clang-format on

uint32_t register_value(feature_register reg) {
    switch (reg) {
        case LEAF1_EDX:
            return cpu_state.leaf1_edx;
        case LEAF1_ECX:
            return cpu_state.leaf1_ecx;
        case EXT_EDX:
            return cpu_state.ext_edx;
        case LEAF7_EBX:
            return cpu_state.leaf7_ebx;
    }
    return 0;
}

// The flags of one line, separated by ", ".
template <std::size_t N>
void print_flags(const feature_flag (&flags)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        const uint32_t value = bit(register_value(flags[i].reg), flags[i].bit);
        if (flags[i].label == nullptr)
            std::printf("/%u", value);
        else
            std::printf("%s%s: %u", i == 0 ? "" : ", ", flags[i].label, value);
    }
}

void print_feature_lines() {
    const uint32_t ebx = cpu_state.leaf1_ebx;
    const uint32_t widths = cpu_state.addr_widths;

    print_flags(line1_flags);
    std::printf("\n");
    print_flags(line2_flags);
    std::printf("\n");
    print_flags(line3_flags);
    std::printf("\n");
    print_flags(line4_flags);
    std::printf("\n");
    print_flags(line5_flags);
    std::printf("\n");
    if (has_ext_leaf(0x80000008)) {
        std::printf("Phys./Virtual address width: %ub/%ub, ",
                    static_cast<uint32_t>(bits(widths, 7, 0)),
                    static_cast<uint32_t>(bits(widths, 15, 8)));
        print_flags(line6_flags_after_widths);
    } else {
        print_flags(line6_flags);
    }
    std::printf("\n");
    print_flags(line7_flags_before_size);
    // Leaf 1 EBX bits 15:8: CLFLUSH line size in 8-byte units, printed as read.
    std::printf(", CFLUSH chsize = %u, ", static_cast<uint32_t>(bits(ebx, 15, 8)));
    print_flags(line7_flags_after_size);
    std::printf("\n");
    print_flags(line8_flags);
    std::printf("\n");
    print_flags(line9_flags);
    std::printf("\n");
    print_flags(line10_flags);
    std::printf("\n");
    print_flags(line11_flags);
    // Leaf 1 EBX bits 31:24: initial APIC ID of the processor the report runs on.
    std::printf(", APIC ID = %u", static_cast<uint32_t>(bits(ebx, 31, 24)));
}

}  // namespace

uint32_t id_field_width(uint32_t n) {
    uint32_t width = 0;
    if (n <= 1) return 0;
    for (uint32_t rest = n - 1; rest != 0; rest >>= 1) ++width;
    return width;
}

const char* brand_index_name(uint32_t index) {
    if (index >= std::size(brand_index_names)) return "unknown";
    return brand_index_names[index];
}

std::string apic_id_mask(uint32_t m, uint32_t k) {
    const int32_t widest = static_cast<int32_t>(id_field_width(m > k ? m : k));
    const int32_t core_bits = static_cast<int32_t>(id_field_width(k));
    const int32_t thread_bits = static_cast<int32_t>(id_field_width(m)) - core_bits;
    std::string mask;
    for (int32_t i = 0; i < 8 - widest; ++i) mask += 'P';
    for (int32_t i = 0; i < core_bits; ++i) mask += 'C';
    for (int32_t i = 0; i < thread_bits; ++i) mask += 'L';
    return mask;
}

void print_feature_report() {
    read_feature_leaves();
    print_prefix();
    print_feature_lines();
    if (multi_threading()) {
        const uint32_t k = count_cores(COUNT_CORE_IDS);
        // Leaf 1 EBX bits 23:16: logical processors per package, taken as read (0 stays 0).
        const uint32_t m = static_cast<uint32_t>(bits(cpu_state.leaf1_ebx, 23, 16));
        std::printf(", APIC ID mask: %s", apic_id_mask(m, k).c_str());
    }
    std::printf("\n");
}
