// The hardware seam: every question the program asks of the machine it runs on.
// It answers raw questions only; decoding belongs to the report code. The probes reach a
// machine through the access object of hw/hardware.h, never through a global.
#pragma once
#include <cstdint>

struct cpuid_regs {
    uint32_t eax, ebx, ecx, edx;
};

class machine {
public:
    virtual ~machine() = default;

    // CPUID with EAX = leaf, ECX = subleaf, EBX and EDX as given before the instruction.
    virtual cpuid_regs cpuid(uint32_t leaf, uint32_t subleaf, uint32_t ebx_in, uint32_t edx_in) = 0;
    // Whether bit 21 of EFLAGS (the ID flag) can be flipped: CPUID exists.
    virtual bool eflags_id_flips() = 0;
    virtual uint64_t rdtsc() = 0;
    // Monotonic clock in nanoseconds from an arbitrary origin.
    virtual uint64_t monotonic_ns() = 0;
    virtual void sleep_ms(uint32_t ms) = 0;
    // Restricts the process to one logical CPU: 1 on success, 0 where it may not run there
    // (offline, outside its cpuset), -1 for a CPU the system's affinity call cannot name.
    virtual int pin_to_cpu(int32_t cpu) = 0;
    // The logical CPU the process runs on at this moment; -1 where the system cannot tell.
    virtual int32_t current_cpu() = 0;
    virtual void set_console_title(const char* title) = 0;
    // Whether standard output is a terminal (on Windows a console).
    virtual bool stdout_is_terminal() = 0;
    // Whether standard error is a terminal the program has to itself: a replay that writes
    // its trace there answers false.
    virtual bool stderr_is_terminal() = 0;
    // The process's own port instructions (allowed after iopl on platforms 0 and 1).
    virtual void port_out8(uint16_t port, uint8_t value) = 0;
    virtual uint8_t port_in8(uint16_t port) = 0;
    // The ring-0 library: load by file name, find an export by name, unload.
    virtual void* load_library(const char* file) = 0;
    virtual void* find_export(void* module, const char* name) = 0;
    virtual void close_library(void* module) = 0;
};
