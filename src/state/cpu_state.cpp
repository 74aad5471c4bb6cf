/*
 * Tells whether a CPUID leaf lies within the processor's level counts, and whether MSRs may be
 * read.
 */
#include "state/cpu_state.h"

#include "state/registers.h"

bool has_std_leaf(const leaf_levels& l, uint32_t leaf) { return leaf < l.std_levels; }

bool has_ext_leaf(const leaf_levels& l, uint32_t leaf) {
    // The counts are numbers of leaves: 5 extended levels admit 0x80000000 to 0x80000004.
    return leaf >= 0x80000000 && leaf - 0x80000000 < l.ext_levels;
}

bool msr_reads_allowed(const cpu_state_t& s) {
    return bit(s.leaf1_edx, EDX_MSR) != 0 && s.msr_access;
}
