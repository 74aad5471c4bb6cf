// Core, thread and core-ID counts of the package the process runs on.
#pragma once
#include <cstdint>

#include "state/cpu_state.h"

enum count_kind : uint32_t {
    COUNT_CORES = 0,
    COUNT_CORE_IDS = 1,
    COUNT_THREADS = 2,
};

// Reads leaf1_edx, vendor_code and the level counts; executes leaves 1, 4, 0xB or 0x80000008.
uint32_t count_cores(const cpu_state_t& s, count_kind kind);
void print_core_counts();
