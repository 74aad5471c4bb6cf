// The access object: everything a probe may touch of the machine the run talks to. The
// program's entry (pyxite_main) and the recorder make one and hand it down; each probe takes
// it as its first parameter, and a decoder or printer, which takes none, has no way to
// execute CPUID, read an MSR or ask the seam anything.
//
//     const hardware h{machine, library};   // a machine and a ring-0 library bound on it
//     const cpuid_regs leaf1 = cpuid(h, 1);  // CPUID leaf 1, subleaf 0
//     const uint64_t v = rdmsr(h, 0x198);    // ring0/ring0.h: the library's rdmsr
//
// Making one, as pyxite_main and the recorder do (ring0/ring0.h binds the library):
//
//     ring0_library_t lib = {};
//     bind_ring0_library(machine, lib);      // or start_ring0_access, or nothing at all
//     const hardware h{machine, lib};
//
// A tool that reads no MSR hands an unbound library (`const ring0_library_t none = {};`):
// its entry points are null, and the probes call them only where the record's msr_access
// says the ring-0 start succeeded. The object holds references only: the machine and the
// binding outlive every call that uses them, and copying it copies the two references.
#pragma once
#include <cstdint>

#include "hw/machine.h"

struct ring0_library_t;  // ring0/ring0.h: the ring-0 library's entry points, bound on `m`

struct hardware {
    machine& m;                  // CPUID, the clock, pinning, the terminal questions
    const ring0_library_t& lib;  // MSRs and the library's port calls; unbound (all null)
                                 // where the ring-0 start failed or was not made
};

// CPUID with the leaf in EAX and the subleaf in ECX, EBX and EDX zero.
inline cpuid_regs cpuid(const hardware& h, uint32_t leaf, uint32_t subleaf = 0) {
    return h.m.cpuid(leaf, subleaf, 0, 0);
}
