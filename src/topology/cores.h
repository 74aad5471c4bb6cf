// Core, thread and core-ID counts of the package the process runs on.
#pragma once
#include <cstdint>

enum count_kind : uint32_t {
    COUNT_CORES = 0,
    COUNT_CORE_IDS = 1,
    COUNT_THREADS = 2,
};

uint32_t count_cores(count_kind kind);
void print_core_counts();
