// Middle of the report: the brand index (or the L3 figures), the feature flags of
// leaves 1, 7, 0x80000001 and 0x80000008, and the layout of the initial APIC ID.
#include "ident/features.h"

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
    s.leaf7_ebx = has_std_leaf(7) && bit(s.leaf1_ecx, 28) != 0 ? cpuid(7, 0).ebx : 0;
}

void print_prefix() {
    const uint32_t index = static_cast<uint32_t>(bits(cpu_state.leaf1_ebx, 7, 0));
    if (index != 0)
        std::printf("Brand ID = %X - %s, ", index, brand_index_name(index));
    else if (cpu_state.cache_kb[3] != 0)
        print_l3_fragment();
}

void print_feature_lines() {
    const uint32_t edx = cpu_state.leaf1_edx;
    const uint32_t ecx = cpu_state.leaf1_ecx;
    const uint32_t ebx = cpu_state.leaf1_ebx;
    const uint32_t xedx = cpu_state.ext_edx;
    const uint32_t l7 = cpu_state.leaf7_ebx;
    const uint32_t widths = cpu_state.addr_widths;

    std::printf("IA64: %u, EM64T: %u, VM Ext.: %u, FPU: %u, FMA: %u\n", bit(edx, 30), bit(xedx, 29),
                bit(ecx, 5), bit(edx, 0), bit(ecx, 12));
    std::printf(
        "AVX2: %u, AVX: %u, SSE4.2: %u, SSE4.1: %u, SSSE3: %u, SSE3: %u, SSE2: %u, SSE: %u\n",
        bit(l7, 5), bit(ecx, 28), bit(ecx, 20), bit(ecx, 19), bit(ecx, 9), bit(ecx, 0),
        bit(edx, 26), bit(edx, 25));
    std::printf(
        "MMX: %u, AES: %u, V86 Mode Ext.: %u, XD bit: %u, Safer Mode eXt.(SMX): %u, SMEP: %u\n",
        bit(edx, 23), bit(ecx, 25), bit(edx, 1), bit(xedx, 20), bit(ecx, 6), bit(l7, 7));
    std::printf("Multi-Threading: %u, Enhanced Speed Step: %u, Thermal monitor 2: %u, ACPI: %u\n",
                bit(edx, 28), bit(ecx, 7), bit(ecx, 8), bit(edx, 22));
    std::printf("CPU s/n: %u, Auto-TCC: %u, 4MB pages: %u, 1GB pages: %u, Page Attr. Table: %u\n",
                bit(edx, 18), bit(edx, 29), bit(edx, 3), bit(xedx, 26), bit(edx, 16));
    if (has_ext_leaf(0x80000008))
        std::printf(
            "Phys./Virtual address width: %ub/%ub, PAE-36b: %u, PSE-36b: %u, Page Glob.En: %u\n",
            static_cast<uint32_t>(bits(widths, 7, 0)), static_cast<uint32_t>(bits(widths, 15, 8)),
            bit(edx, 6), bit(edx, 17), bit(edx, 13));
    else
        std::printf(
            "Physical Address Ext. (36-bit): %u, 36-bit Page Size Ext.: %u, Page Global En.: %u\n",
            bit(edx, 6), bit(edx, 17), bit(edx, 13));
    // Leaf 1 EBX bits 15:8: CLFLUSH line size in 8-byte units, printed as read.
    std::printf(
        "Memory Type Range Registers (MTRR): %u, CFLUSH chsize = %u, CMPXCHG8B/16B: %u/%u\n",
        bit(edx, 12), static_cast<uint32_t>(bits(ebx, 15, 8)), bit(edx, 8), bit(ecx, 13));
    // OS/XSAVE: bit 27 (OSXSAVE, enabled by the OS) first, then bit 26 (XSAVE).
    std::printf(
        "CMOV: %u, FXSAVE&FXSTOR: %u, PCLMULDQ: %u, MOVBE: %u, POPCNT: %u, OS/XSAVE: %u/%u\n",
        bit(edx, 15), bit(edx, 24), bit(ecx, 1), bit(ecx, 22), bit(ecx, 23), bit(ecx, 27),
        bit(ecx, 26));
    std::printf("Debug Trace Store 32/64: %u/%u, Debug Ext.: %u, RDTSC: %u, SYSENTER&SYSEXIT: %u\n",
                bit(edx, 21), bit(ecx, 2), bit(edx, 2), bit(edx, 4), bit(edx, 11));
    std::printf("Machine-Check Except.: %u, Machine-Check Arch. & MCG_CAP reg.: %u, CLFLUSH: %u\n",
                bit(edx, 7), bit(edx, 14), bit(edx, 19));
    // Leaf 1 EBX bits 31:24: initial APIC ID of the processor the report runs on.
    std::printf("MSR: %u, APIC/xAPIC (SMP support): %u/%u, APIC ID = %u", bit(edx, 5), bit(edx, 9),
                bit(ecx, 21), static_cast<uint32_t>(bits(ebx, 31, 24)));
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
