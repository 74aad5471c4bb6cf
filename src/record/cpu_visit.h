// How the recorder and the MSR reader visit the logical CPUs: each CPU's work is begun again
// while the process is moved away from it, and the MSRs are reached through the linked-in
// ring-0 library without the program's messages or the I/O privilege level.
#pragma once
#include <cstdint>

#include "hw/hardware.h"
#include "hw/machine.h"
#include "ring0/ring0.h"

// How often a CPU's work is begun again when the process did not stay on that CPU.
constexpr int MAX_PIN_ATTEMPTS = 5;

// Whether the process runs on `cpu`, as far as the system can tell.
bool runs_on(const hardware& h, int32_t cpu);

enum msr_access_status : int8_t {
    MSR_ACCESS_OPEN = 0,         // bound and started: the caller stops it
    MSR_ACCESS_NO_LIBRARY = -1,  // the library could not be bound; nothing is left bound
    MSR_ACCESS_NO_START = -2,    // its start failed (no msr driver, no privilege; it told why)
};

// Binds the ring-0 library into `lib` and opens its msr device; an msr_access_status.
int open_msr_access(machine& m, ring0_library_t& lib);
