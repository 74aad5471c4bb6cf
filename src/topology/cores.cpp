// Core, thread and core-ID counts of the package. Intel: leaf 4 (cores sharing the
// package, EAX bits 31:26) and the extended topology leaf 0xB; AMD: leaf 0x80000008
// ECX (NC and ApicIdCoreIdSize), or the logical-processor count of leaf 1 on older
// parts. Every other vendor counts as one core.
#include "topology/cores.h"

#include <cstdio>

#include "state/registers.h"
#include "state/report_text.h"

namespace {

// Leaf 0xB: a subleaf with EAX and EBX both 0 is not valid.
bool valid_topology_level(const cpuid_regs& r) { return !(r.eax == 0 && r.ebx == 0); }

// Only multi-threading packages of Intel and AMD have more than one core.
bool counted_by_leaves(vendor_code_t vendor_code, uint32_t leaf1_edx) {
    if (bit(leaf1_edx, EDX_HTT) == 0) return false;
    return vendor_code == VENDOR_INTEL || vendor_code == VENDOR_AMD;
}

uint32_t intel_count(count_kind kind, const core_leaves& l) {
    if (!l.has_leaf4) return 1;
    // Leaf 4 EAX bits 31:26: addressable core IDs in the package, minus 1.
    const uint32_t q = field(l.leaf4.eax, 31, 26) + 1;
    if (kind == COUNT_CORE_IDS) return q;
    if (!l.has_topology_leaf) return q;

    // Leaf 0xB EBX bits 15:0: logical processors at this level (subleaf 0: SMT, the
    // threads of one core; subleaf 1: core, the threads of the package).
    if (!valid_topology_level(l.smt)) return q;
    const uint32_t per_core = field(l.smt.ebx, 15, 0);
    if (!valid_topology_level(l.core)) return q;
    const uint32_t per_package = field(l.core.ebx, 15, 0);

    if (kind == COUNT_THREADS) return per_package;
    // No threads per core to divide by: as unusable as an invalid subleaf.
    if (per_core == 0) return q;
    return per_package / per_core;
}

uint32_t amd_count(count_kind kind, const core_leaves& l) {
    // Leaf 1 EBX bits 23:16: logical processors in the package.
    if (!l.has_address_leaf) return field(l.leaf1.ebx, 23, 16);
    // Leaf 0x80000008 ECX bits 7:0 (NC): cores minus 1; bits 15:12 (ApicIdCoreIdSize):
    // APIC ID bits that number the cores, 0 when NC alone gives the count.
    const uint32_t ecx = l.address_leaf.ecx;
    const uint32_t nc = field(ecx, 7, 0) + 1;
    const uint32_t id_bits = field(ecx, 15, 12);
    if (kind == COUNT_CORE_IDS && id_bits != 0) return 1U << id_bits;
    return nc;
}

}  // namespace

core_leaves probe_core_leaves(const hardware& h, vendor_code_t vendor_code, uint32_t leaf1_edx,
                              const leaf_levels& levels, count_kind kind) {
    core_leaves l = {};
    if (!counted_by_leaves(vendor_code, leaf1_edx)) return l;
    if (vendor_code == VENDOR_AMD) {
        l.has_address_leaf = has_ext_leaf(levels, 0x80000008);
        if (l.has_address_leaf)
            l.address_leaf = cpuid(h, 0x80000008);
        else
            l.leaf1 = cpuid(h, 1);
        return l;
    }
    l.has_leaf4 = has_std_leaf(levels, 4);
    if (!l.has_leaf4) return l;
    l.leaf4 = cpuid(h, 4, 0);
    l.has_topology_leaf = kind != COUNT_CORE_IDS && has_std_leaf(levels, 0xB);
    if (!l.has_topology_leaf) return l;
    l.smt = cpuid(h, 0xB, 0);
    if (valid_topology_level(l.smt)) l.core = cpuid(h, 0xB, 1);
    return l;
}

uint32_t decode_core_count(vendor_code_t vendor_code, uint32_t leaf1_edx, count_kind kind,
                           const core_leaves& l) {
    if (!counted_by_leaves(vendor_code, leaf1_edx)) return 1;
    return vendor_code == VENDOR_AMD ? amd_count(kind, l) : intel_count(kind, l);
}

uint32_t count_cores(const hardware& h, vendor_code_t vendor_code, uint32_t leaf1_edx,
                     const leaf_levels& levels, count_kind kind) {
    return decode_core_count(vendor_code, leaf1_edx, kind,
                             probe_core_leaves(h, vendor_code, leaf1_edx, levels, kind));
}

void print_core_counts(uint32_t cores, uint32_t threads) {
    report_text out;
    out.text("CPU cores: ").decimal(cores);
    if (cores < threads) out.character('/').decimal(threads);
    out.write();
}
