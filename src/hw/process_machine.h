// The process's machine, for the code that cannot be handed one: the entry points, which set
// it, and the exit-time teardown of the ring-0 library, which an atexit handler reaches
// without parameters. Only src/driver/ and src/record/ include this header
// (tools/check-folders refuses it elsewhere): a section, a decoder or a printer that called
// hw() or cpuid() here would not compile, and a probe takes the access object instead.
#pragma once
#include <cstdint>

#include "hw/machine.h"

// Sets the process's machine; it must outlive the exit-time teardown (a static object).
void use_machine(machine& m);
// The process's machine. Without use_machine it names the missing pointer on standard error
// and aborts, in every build type.
machine& hw();

// CPUID on the process's machine, with the leaf in EAX and the subleaf in ECX, EBX and EDX
// zero.
inline cpuid_regs cpuid(uint32_t leaf, uint32_t subleaf = 0) {
    return hw().cpuid(leaf, subleaf, 0, 0);
}
