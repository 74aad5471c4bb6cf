// Reading MSRs on every CPU the process may use, for pyxite-replay --rdmsr on this machine:
// each CPU pinned in turn as the recorder pins it, the registers read there through the
// ring-0 library, a read that failed kept with its cause. It reads only; it never writes an
// MSR.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "hw/machine.h"
#include "ring0/ring0.h"

// What was read on one CPU.
struct cpu_msr_reads {
    int32_t cpu = 0;
    // Why nothing was read here, the process could not stay on this CPU; "" when it did.
    std::string not_pinned;
    std::vector<uint64_t> values;  // for each index asked for, in that order; 0 where not read
    std::vector<int> errors;       // for each index: 0 when read, else why (an errno value)
};

// What read_msrs_on_cpus achieved.
enum msr_reader_status : int8_t {
    MSR_READER_DONE = 0,         // every CPU the process may use has its entry
    MSR_READER_NO_LIBRARY = -1,  // the ring-0 library could not be bound
    MSR_READER_NO_ACCESS = -2,   // its start failed: no msr driver, no privilege (it told why)
    MSR_READER_NO_CPU = -3,      // no CPU could be pinned
};

// Reads `indices` on each logical CPU of machine m from 0 to cpu_count - 1 that the process
// can be pinned to, into `reads` (ascending CPUs; a CPU the process may not use has no
// entry). A CPU is read again while the process is moved away from it, at most as often as
// the recorder tries. The ring-0 library is bound into lib, read through and let go again
// (its module null). Returns an msr_reader_status.
int read_msrs_on_cpus(machine& m, ring0_library_t& lib, const std::vector<uint32_t>& indices,
                      int32_t cpu_count, std::vector<cpu_msr_reads>& reads);

// read_msrs_on_cpus on the processor the program runs on, every CPU the system has
// configured.
int read_live_msrs(const std::vector<uint32_t>& indices, std::vector<cpu_msr_reads>& reads);
