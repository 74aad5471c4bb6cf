// Core, thread and core-ID counts of the package the process runs on: the probe executes
// the leaves the vendor's rule needs, the decoder counts from their registers.
#pragma once
#include <cstdint>

#include "hw/hardware.h"
#include "state/cpu_state.h"

// What count_cores counts in the package the process runs on.
enum count_kind : uint32_t {
    COUNT_CORES = 0,     // cores
    COUNT_CORE_IDS = 1,  // core IDs the APIC ID has room for, which may exceed the cores
    COUNT_THREADS = 2,   // logical processors ("threads"), all cores together
};

// The leaves a count was taken from; a leaf the rule did not execute stays all zero.
struct core_leaves {
    bool has_leaf4;           // Intel: leaf 4 exists
    cpuid_regs leaf4;         // subleaf 0
    bool has_topology_leaf;   // Intel: leaf 0xB exists and the count is not of core IDs
    cpuid_regs smt;           // leaf 0xB subleaf 0
    cpuid_regs core;          // subleaf 1, executed only when subleaf 0 is valid
    bool has_address_leaf;    // AMD: leaf 0x80000008 exists
    cpuid_regs address_leaf;  // AMD: leaf 0x80000008
    cpuid_regs leaf1;         // AMD without leaf 0x80000008: leaf 1
};

// Executes what the count needs: leaf1_edx bit 28 (multi-threading) and the vendor choose the
// rule, the level counts say which of its leaves exist.
core_leaves probe_core_leaves(const hardware& h, vendor_code_t vendor_code, uint32_t leaf1_edx,
                              const leaf_levels& levels, count_kind kind);
uint32_t decode_core_count(vendor_code_t vendor_code, uint32_t leaf1_edx, count_kind kind,
                           const core_leaves& l);
// The probe and the decoder in one.
uint32_t count_cores(const hardware& h, vendor_code_t vendor_code, uint32_t leaf1_edx,
                     const leaf_levels& levels, count_kind kind);
// "CPU cores: N", and "/T" when the package has more threads than cores.
void print_core_counts(uint32_t cores, uint32_t threads);
