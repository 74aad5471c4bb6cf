// Core, thread and core-ID counts of the package. Intel: leaf 4 (cores sharing the
// package, EAX bits 31:26) and the extended topology leaf 0xB; AMD: leaf 0x80000008
// ECX (NC and ApicIdCoreIdSize), or the logical-processor count of leaf 1 on older
// parts. Every other vendor counts as one core.
#include "topology/cores.h"

#include <cstdio>

#include "hw/machine.h"
#include "state/cpu_state.h"
#include "state/registers.h"

namespace {

uint32_t field(uint32_t v, unsigned hi, unsigned lo) {
    return static_cast<uint32_t>(bits(v, hi, lo));
}

uint32_t intel_count(const cpu_state_t& s, count_kind kind) {
    if (!has_std_leaf(s, 4)) return 1;
    // Leaf 4 EAX bits 31:26: addressable core IDs in the package, minus 1.
    const uint32_t q = field(cpuid(4, 0).eax, 31, 26) + 1;
    if (kind == COUNT_CORE_IDS) return q;
    if (!has_std_leaf(s, 0xB)) return q;

    // Leaf 0xB EBX bits 15:0: logical processors at this level (subleaf 0: SMT, the
    // threads of one core; subleaf 1: core, the threads of the package). A subleaf with
    // EAX and EBX both 0 is not valid.
    const cpuid_regs smt = cpuid(0xB, 0);
    if (smt.eax == 0 && smt.ebx == 0) return q;
    const uint32_t per_core = field(smt.ebx, 15, 0);
    const cpuid_regs core = cpuid(0xB, 1);
    if (core.eax == 0 && core.ebx == 0) return q;
    const uint32_t per_package = field(core.ebx, 15, 0);

    if (kind == COUNT_THREADS) return per_package;
    // No threads per core to divide by: as unusable as an invalid subleaf.
    if (per_core == 0) return q;
    return per_package / per_core;
}

uint32_t amd_count(const cpu_state_t& s, count_kind kind) {
    // Leaf 1 EBX bits 23:16: logical processors in the package.
    if (!has_ext_leaf(s, 0x80000008)) return field(cpuid(1).ebx, 23, 16);
    // Leaf 0x80000008 ECX bits 7:0 (NC): cores minus 1; bits 15:12 (ApicIdCoreIdSize):
    // APIC ID bits that number the cores, 0 when NC alone gives the count.
    const uint32_t ecx = cpuid(0x80000008).ecx;
    const uint32_t nc = field(ecx, 7, 0) + 1;
    const uint32_t id_bits = field(ecx, 15, 12);
    if (kind == COUNT_CORE_IDS && id_bits != 0) return 1U << id_bits;
    return nc;
}

}  // namespace

uint32_t count_cores(const cpu_state_t& s, count_kind kind) {
    if (bit(s.leaf1_edx, EDX_HTT) == 0) return 1;
    switch (s.vendor_code) {
        case VENDOR_INTEL:
            return intel_count(s, kind);
        case VENDOR_AMD:
            return amd_count(s, kind);
        default:
            return 1;
    }
}

void print_core_counts() {
    cpu_state.core_count = count_cores(cpu_state, COUNT_CORES);
    std::printf("CPU cores: %u", cpu_state.core_count);
    const uint32_t threads = count_cores(cpu_state, COUNT_THREADS);
    if (cpu_state.core_count < threads) std::printf("/%u", threads);
}
