#include "state/cpu_state.h"

cpu_state_t cpu_state;

void reset_cpu_state() { cpu_state = cpu_state_t(); }

bool has_std_leaf(uint32_t leaf) { return leaf < cpu_state.std_levels; }

bool has_ext_leaf(uint32_t leaf) {
    return leaf >= 0x80000000 && leaf - 0x80000000 < cpu_state.ext_levels;
}
