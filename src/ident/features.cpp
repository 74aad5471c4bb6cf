// Middle of the report: the brand index (or the L3 figures), the feature flags of
// leaves 1, 7, 0x80000001 and 0x80000008, and the layout of the initial APIC ID.
#include "ident/features.h"

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <string_view>

#include "hw/machine.h"
#include "state/registers.h"
#include "state/report_text.h"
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
bool multi_threading(uint32_t leaf1_edx) { return bit(leaf1_edx, EDX_HTT) != 0; }

void put_prefix(const feature_facts& f, report_text& out) {
    if (f.brand_index != 0)
        out.text("Brand ID = ")
            .hex(f.brand_index)
            .text(" - ")
            .text(brand_index_name(f.brand_index))
            .text(", ");
    else if (f.l3_kb != 0)
        put_l3_fragment(f.l3_kb, f.l3_ways, out);
}

// The registers the feature lines take their flags from.
enum feature_register { LEAF1_EDX, LEAF1_ECX, EXT_EDX, LEAF7_EBX };

// One flag of a feature line: "LABEL: %u", or with no label (empty) "/%u" after the flag
// before it.
struct feature_flag {
    std::string_view label;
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
    {"CMPXCHG8B/16B", LEAF1_EDX, 8}, {{}, LEAF1_ECX, 13},
};
// OS/XSAVE: bit 27 (OSXSAVE, enabled by the OS) first, then bit 26 (XSAVE).
constexpr feature_flag line8_flags[] = {
    {"CMOV", LEAF1_EDX, 15}, {"FXSAVE&FXSTOR", LEAF1_EDX, 24}, {"PCLMULDQ", LEAF1_ECX, 1},
    {"MOVBE", LEAF1_ECX, 22}, {"POPCNT", LEAF1_ECX, 23}, {"OS/XSAVE", LEAF1_ECX, 27},
    {{}, LEAF1_ECX, 26},
};
constexpr feature_flag line9_flags[] = {
    {"Debug Trace Store 32/64", LEAF1_EDX, 21}, {{}, LEAF1_ECX, 2},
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
    {{}, LEAF1_ECX, 21},
};
// clang-format on

uint32_t register_value(const feature_facts& f, feature_register reg) {
    switch (reg) {
        case LEAF1_EDX:
            return f.leaf1_edx;
        case LEAF1_ECX:
            return f.leaf1_ecx;
        case EXT_EDX:
            return f.ext_edx;
        case LEAF7_EBX:
            return f.leaf7_ebx;
    }
    return 0;
}

// The flags of one line, separated by ", ".
template <std::size_t N>
void put_flags(const feature_facts& f, const feature_flag (&flags)[N], report_text& out) {
    for (std::size_t i = 0; i < N; ++i) {
        const char value = bit(register_value(f, flags[i].reg), flags[i].bit) != 0 ? '1' : '0';
        if (flags[i].label.empty()) {
            out.character('/');
        } else {
            if (i != 0) out.text(", ");
            out.text(flags[i].label).text(": ");
        }
        out.character(value);
    }
}

void put_feature_lines(const feature_facts& f, report_text& out) {
    put_flags(f, line1_flags, out);
    out.character('\n');
    put_flags(f, line2_flags, out);
    out.character('\n');
    put_flags(f, line3_flags, out);
    out.character('\n');
    put_flags(f, line4_flags, out);
    out.character('\n');
    put_flags(f, line5_flags, out);
    out.character('\n');
    if (f.has_address_widths) {
        out.text("Phys./Virtual address width: ").decimal(f.physical_bits).text("b/");
        out.decimal(f.linear_bits).text("b, ");
        put_flags(f, line6_flags_after_widths, out);
    } else {
        put_flags(f, line6_flags, out);
    }
    out.character('\n');
    put_flags(f, line7_flags_before_size, out);
    out.text(", CFLUSH chsize = ").decimal(f.clflush_size).text(", ");
    put_flags(f, line7_flags_after_size, out);
    out.character('\n');
    put_flags(f, line8_flags, out);
    out.character('\n');
    put_flags(f, line9_flags, out);
    out.character('\n');
    put_flags(f, line10_flags, out);
    out.character('\n');
    put_flags(f, line11_flags, out);
    out.text(", APIC ID = ").decimal(f.apic_id);
}

}  // namespace

std::vector<feature_bit> feature_flags_set(const feature_facts& f) {
    // Each register of the lines in the order of feature_register.
    constexpr feature_word words[] = {WORD_1_EDX, WORD_1_ECX, WORD_80000001_EDX, WORD_7_EBX};
    std::vector<feature_bit> set;
    const auto add = [&](const auto& flags) {
        for (const feature_flag& flag : flags)
            if (bit(register_value(f, flag.reg), flag.bit) != 0)
                set.push_back({words[flag.reg], static_cast<uint8_t>(flag.bit)});
    };
    add(line1_flags);
    add(line2_flags);
    add(line3_flags);
    add(line4_flags);
    add(line5_flags);
    add(line6_flags);  // the same flags as line6_flags_after_widths
    add(line7_flags_before_size);
    add(line7_flags_after_size);
    add(line8_flags);
    add(line9_flags);
    add(line10_flags);
    add(line11_flags);
    return set;
}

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

feature_leaves probe_features(const hardware& h, vendor_code_t vendor_code, uint32_t leaf1_ecx,
                              uint32_t leaf1_edx, const leaf_levels& levels) {
    feature_leaves l = {};
    l.has_ext_feature_leaf = has_ext_leaf(levels, 0x80000001);
    l.has_address_leaf = has_ext_leaf(levels, 0x80000008);
    if (l.has_ext_feature_leaf) {
        l.ext_edx = cpuid(h, 0x80000001).edx;
        if (l.has_address_leaf) l.addr_widths = cpuid(h, 0x80000008).eax;
    }
    // Leaf 7 subleaf 0 (structured extended feature flags) only on AVX processors: the report
    // takes AVX2 and SMEP from it, and AVX2 needs AVX. Elsewhere both print 0, SMEP too, on
    // the few processors that have it without AVX.
    if (has_std_leaf(levels, 7) && bit(leaf1_ecx, ECX_AVX) != 0) l.leaf7_ebx = cpuid(h, 7, 0).ebx;
    if (multi_threading(leaf1_edx))
        l.core_ids = count_cores(h, vendor_code, leaf1_edx, levels, COUNT_CORE_IDS);
    return l;
}

feature_facts decode_features(uint32_t leaf1_ebx, uint32_t leaf1_ecx, uint32_t leaf1_edx,
                              const feature_leaves& l, uint32_t l3_kb, uint16_t l3_ways) {
    feature_facts f = {};
    f.leaf1_ebx = leaf1_ebx;
    f.leaf1_ecx = leaf1_ecx;
    f.leaf1_edx = leaf1_edx;
    // Without extended leaves the long-mode, XD and 1GB-page figures come from leaf 1.
    f.ext_edx = l.has_ext_feature_leaf ? l.ext_edx : leaf1_edx;
    f.addr_widths = l.has_ext_feature_leaf ? l.addr_widths : 0;
    f.leaf7_ebx = l.leaf7_ebx;
    f.brand_index = field(leaf1_ebx, 7, 0);
    f.l3_kb = l3_kb;
    f.l3_ways = l3_ways;
    // leaf 0x80000008 EAX: physical (7:0) and linear (15:8) address widths
    f.has_address_widths = l.has_address_leaf;
    f.physical_bits = field(f.addr_widths, 7, 0);
    f.linear_bits = field(f.addr_widths, 15, 8);
    // Leaf 1 EBX bits 15:8: CLFLUSH line size in 8-byte units, printed as read.
    f.clflush_size = field(leaf1_ebx, 15, 8);
    // Leaf 1 EBX bits 31:24: initial APIC ID of the processor the report runs on.
    f.apic_id = field(leaf1_ebx, 31, 24);
    f.multi_threading = multi_threading(leaf1_edx);
    // Leaf 1 EBX bits 23:16: logical processors per package, taken as read (0 stays 0).
    f.logical_per_package = field(leaf1_ebx, 23, 16);
    f.core_ids = l.core_ids;
    return f;
}

void print_feature_report(const feature_facts& f) {
    report_text out;
    put_prefix(f, out);
    put_feature_lines(f, out);
    if (f.multi_threading)
        out.text(", APIC ID mask: ").text(apic_id_mask(f.logical_per_package, f.core_ids));
    out.character('\n');
    out.write();
}
