// The x86 instructions of the live machine, the same on every operating system.
#include <x86intrin.h>

#include "hw/live.h"

cpuid_regs live_machine::cpuid(uint32_t leaf, uint32_t subleaf, uint32_t ebx_in, uint32_t edx_in) {
    cpuid_regs r;
    __asm__ volatile("cpuid"
                     : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx)
                     : "a"(leaf), "b"(ebx_in), "c"(subleaf), "d"(edx_in));
    return r;
}

bool live_machine::eflags_id_flips() {
    // EFLAGS is 32 bits wide on i686 and 64 on x86-64; bit 21 is the ID flag.
    using eflags_t = decltype(__readeflags());
    constexpr eflags_t ID_FLAG = 0x200000;
    const eflags_t before = __readeflags();
    __writeeflags(before ^ ID_FLAG);
    const eflags_t after = __readeflags();
    __writeeflags(before);
    return ((before ^ after) & ID_FLAG) != 0;
}

uint64_t live_machine::rdtsc() { return __rdtsc(); }

// Port instructions of the process itself, allowed once the library granted I/O privilege.
void live_machine::port_out8(uint16_t port, uint8_t value) {
    __asm__ volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

uint8_t live_machine::port_in8(uint16_t port) {
    uint8_t value;
    __asm__ volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}
