/*
 * Tells whether the process sits on a given CPU, and opens MSR access, undoing a failed attempt.
 */
#include "record/cpu_visit.h"

bool runs_on(const hardware& h, int32_t cpu) {
    const int32_t current = current_cpu(h);
    // A negative answer counts as a match.
    return current < 0 || current == cpu;
}

int open_msr_access(machine& m, ring0_library_t& lib) {
    if (bind_ring0_library(m, lib) != 0) {
        if (lib.module != nullptr) m.close_library(lib.module);
        // Drops what was bound before the module closed.
        lib = ring0_library_t();
        return MSR_ACCESS_NO_LIBRARY;
    }
    if (lib.ioperm_init() == 0) return MSR_ACCESS_OPEN;
    stop_ring0_access(m, lib);
    return MSR_ACCESS_NO_START;
}
