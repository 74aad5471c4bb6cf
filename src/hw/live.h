// The processor and operating system the program runs on.
#pragma once
#include "hw/machine.h"

class live_machine : public machine {
public:
    cpuid_regs cpuid(uint32_t leaf, uint32_t subleaf, uint32_t ebx_in, uint32_t edx_in) override;
    bool eflags_id_flips() override;
    uint64_t rdtsc() override;
    uint64_t monotonic_ns() override;
    void sleep_ms(uint32_t ms) override;
    int pin_to_cpu(int32_t cpu) override;
    int32_t current_cpu() override;
    void set_console_title(const char* title) override;
    bool stdout_is_terminal() override;
    bool stderr_is_terminal() override;
    void port_out8(uint16_t port, uint8_t value) override;
    uint8_t port_in8(uint16_t port) override;
    void* load_library(const char* file) override;
    void* find_export(void* module, const char* name) override;
    void close_library(void* module) override;
};

// How many logical CPUs the operating system has configured.
int32_t live_cpu_count();

// Makes the process safe to start in a hostile environment, before it opens anything: a
// standard descriptor that is closed is held on the null device, read-only, so that no file or
// device opened later takes its place and output meant for it fails instead; and a pipe closed
// by its reader makes a write fail instead of ending the process. False when the null device
// cannot be opened (the process must not go on then), after "PROGRAM: /dev/null cannot be
// opened: REASON" on standard error.
bool guard_standard_streams();
// Whether guard_standard_streams found standard input closed (and put the null device there).
bool standard_input_was_closed();
