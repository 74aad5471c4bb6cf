#include "state/cpu_state.h"

#include "state/registers.h"

cpu_state_t cpu_state;

void reset_cpu_state() { cpu_state = cpu_state_t(); }

bool has_std_leaf(uint32_t leaf) { return leaf < cpu_state.std_levels; }

bool has_ext_leaf(uint32_t leaf) {
    return leaf >= 0x80000000 && leaf - 0x80000000 < cpu_state.ext_levels;
}

bool msr_reads_allowed() { return bit(cpu_state.leaf1_edx, EDX_MSR) != 0 && cpu_state.msr_access; }
