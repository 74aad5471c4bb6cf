// A machine answered from a recorded-machine file, with virtual time.
#pragma once
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "hw/machine.h"
#include "replay/machine_types.h"

// The file's first CPU: the lowest-numbered CPU with a leaf or msr line of its own, which
// stands in for every CPU without one (a recording made where CPU 0 was not allowed has none
// for CPU 0); CPU 0 when no CPU has a line.
int32_t first_recorded_cpu(const machine_file& file);
// The CPUs a file holds, ascending: every CPU with a header or a line; CPU 0 alone for a file
// without any (the process starts there).
std::vector<uint32_t> held_cpus(const machine_file& file);

class recorded_machine : public machine {
public:
    explicit recorded_machine(machine_file file);
    // The run as CPU `as_cpu` sees it (pyxite-replay --cpu): that CPU's section answers as
    // CPU 0 and CPU 0's as `as_cpu`; the first CPU stays the file's. Where the section holds
    // leaf 0, it records that processor whole: on CPU 0 a leaf it lacks answers 0, as the
    // processor would, never the first CPU's values. A section without leaf 0 holds only
    // what differs from the first CPU, which answers the rest as in any run. `as_cpu` is
    // held by the file (held_cpus).
    recorded_machine(machine_file file, uint32_t as_cpu);
    ~recorded_machine() override;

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

    // Whether the program has read the time-stamp counter.
    bool counter_read() const { return counter_read_; }

    // What the recorded ring-0 library answers.
    int32_t library_detect_nt_platform();
    // These follow the parameters and results of the C exports, but as member functions they need
    // an object, so an export's plain function pointer cannot hold one directly.
    int32_t library_ioperm_init();
    int32_t library_ioperm_exit(int32_t mode);
    int32_t library_iopl(int32_t level);
    uint64_t library_rdmsr(uint32_t index);
    int32_t library_wrmsr(uint32_t index, uint64_t value);
    int32_t library_koutp(int32_t port, int32_t value, int32_t size);
    int32_t library_kinp(int32_t port, int32_t size);

private:
    const recorded_cpu* section(int32_t cpu) const;
    // The attribute counts the implicit object as argument 1, which makes the format 2 and the
    // first variadic argument 3.
    void trace(const char* format, ...)  // NOLINT(cert-dcl50-cpp)
        __attribute__((format(printf, 2, 3)));
    void select_port(uint16_t port, uint8_t value);
    uint8_t read_port(uint16_t port) const;

    machine_file file_;
    int32_t first_cpu_;             // stands in for every CPU without lines of its own
    bool own_leaves_only_ = false;  // CPU 0 answers 0 for a leaf its section lacks
    int32_t current_cpu_ = 0;
    uint64_t elapsed_ms_ = 0;
    // The value has to outlast a call: read_cyrix_config writes the register number with one port
    // access and fetches the data with a second.
    uint8_t cyrix_selected_ = 0;
    bool counter_read_ = false;
    std::map<std::pair<int32_t, uint32_t>, size_t> msr_position_;
    // CPU and index together form the key, so {0, 0x10} and {1, 0x10} are separate entries.
    std::map<std::pair<int32_t, uint32_t>, uint64_t> msr_written_;
};
