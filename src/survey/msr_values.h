// One MSR over the CPUs of a machine, as pyxite-replay --rdmsr prints it: the CPUs grouped by
// the value they hold, one line per distinct value. A BIOS that sets a register on some cores
// only (MSR 0xE2 is the known case) shows as two lines or more.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "replay/machine_file.h"

// The value one CPU read.
struct cpu_msr_value {
    uint32_t cpu;
    uint64_t value;
};

// The CPUs that hold one value: `count` CPUs from `first` on in its grouping's `cpus`.
struct msr_value_group {
    uint64_t value;
    size_t first;
    size_t count;
};

// One MSR's CPUs grouped by value. The CPUs of all groups in one array: a register that
// differs on every CPU of a large machine has a group per CPU, and an array for each cost
// more than the rest of the work.
struct msr_grouping {
    std::vector<msr_value_group> groups;  // one per distinct value, by each group's lowest CPU
    std::vector<uint32_t> cpus;           // each group's CPUs ascending, one group after another
};

// `values` in any order, each CPU at most once.
msr_grouping group_msr_values(std::vector<cpu_msr_value> values);

// "MSR 0x000000E2 CPUs 0-7: 0x0000000074008008\n": the index as eight and the value as
// sixteen upper-case digits, the CPUs as cpu_list_text writes them.
std::string msr_group_line(uint32_t index, const msr_grouping& grouping,
                           const msr_value_group& group);
// The same line appended to `out`: a machine whose register differs on each CPU has a line
// per CPU, and one buffer for them all keeps that cheaper than reading the recording.
void append_msr_group_line(std::string& out, uint32_t index, const msr_grouping& grouping,
                           const msr_value_group& group);

// What a recording holds of MSR `index`: for each CPU of the file with an msr line for it,
// the value a first read returns (the line's first value), in `values`; the CPUs of the file
// without one in `missing`, ascending. Unlike a replay, a CPU without a line of its own does
// not read the first CPU's: it was not read.
void recorded_msr_values(const machine_file& file, uint32_t index,
                         std::vector<cpu_msr_value>& values, std::vector<uint32_t>& missing);

// Whether any CPU of the file has an msr line: a recording made without MSR access has none.
bool has_msr_values(const machine_file& file);
