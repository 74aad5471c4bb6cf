// The kinds of a machine's CPUs: CPUs whose CPUID answers, as the replay gives them, are
// equal once the identifiers every CPU has of its own (APIC IDs, the serial number, its row
// in the hardware feedback table, a hypervisor's leaves) are masked. Only the leaves up to
// each range's maximum count. A hybrid's performance and efficient cores are two kinds; so
// are CPUs of one core type with caches of other sizes.
#pragma once
#include <cstdint>
#include <vector>

#include "hw/machine.h"
#include "replay/machine_file.h"

struct cpu_kind {
    std::vector<uint32_t> cpus;  // ascending
    int32_t core_type = -1;      // leaf 0x1A EAX bits 31:24; -1 where 0x1A is above the maximum
    std::vector<uint32_t>
        differs;  // leaves whose masked answers differ from kind 0's (empty for kind 0)
};

// The machine's CPUs grouped into kinds, numbered in order of their lowest CPU.
std::vector<cpu_kind> machine_kinds(const machine_file& file);

// What CPU `cpu` of the file answers for a leaf and sub-leaf, as the replay gives it: the
// CPU's own line, else the first CPU's (first_recorded_cpu), else 0 in all four registers.
cpuid_regs recorded_cpuid(const machine_file& file, uint32_t cpu, uint32_t leaf, uint32_t subleaf);
