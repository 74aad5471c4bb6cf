// Core clock multiplier of Intel, AMD, Cyrix and Centaur processors.
#pragma once
#include <cstdint>

enum ratio_selector : uint32_t {
    RATIO_MIN = 0,
    RATIO_MAX = 1,
    // 2..24: the turbo ratio limit with that many active cores
    RATIO_CURRENT = 255,
};

float core_ratio(uint32_t selector);
