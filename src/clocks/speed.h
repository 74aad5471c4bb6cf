// The nominal or turbo speed on the cores line and the TSC-measured speed that opens the L2
// line. Each has a probe (the MSR reads and the measurement), a decoder (the figures) and a
// printer (the fragment).
#pragma once
#include <cstdint>

#include "clocks/core_ratio.h"
#include "hw/hardware.h"
#include "state/cpu_state.h"

// Counts time-stamp-counter cycles over one 500 ms sleep and divides them by the
// microseconds that really passed: the counter's rate in MHz.
double measure_tsc_mhz(const hardware& h);
// Whether the ratio times bus clock of this processor is its turbo speed (Nehalem
// and later) rather than its nominal one.
bool speed_is_turbo(uint32_t cpu_id);

// What the probe found: the maximum ratio and the bus clock, figures core_ratio and
// bus_clock_mhz decode from the MSRs they read, read only where MSR reads are allowed; the bus
// clock only for Intel from family 6 (0 otherwise).
struct nominal_speed_probe {
    float max_ratio;  // core_ratio(RATIO_MAX)
    float bus_mhz;
};
// The fragment, shown where the bus clock is known.
struct nominal_speed_facts {
    bool shown;
    bool turbo;
    uint32_t mhz;  // ratio times bus clock, rounded
    double ratio;
    uint32_t bus_mhz;  // truncated
};

// msr_reads: msr_reads_allowed of the record; nothing is read without it.
nominal_speed_probe probe_nominal_speed(const hardware& h, bool msr_reads, const ratio_inputs& cpu);
nominal_speed_facts decode_nominal_speed(uint32_t cpu_id, const nominal_speed_probe& r);
// ", turbo speed: ..." or ", nominal speed: ..." on the cores line.
void print_speed_fragment(const nominal_speed_facts& f);

// What the probe found: the measurement, and the current ratio where MSR reads are allowed
// (0 otherwise).
struct measured_speed_probe {
    bool measured;  // not in safe mode, and the processor has a counter
    double tsc_mhz;
    float current_ratio;  // core_ratio(RATIO_CURRENT)
};
enum multiplier_form : uint8_t {
    MULTIPLIER_NONE,      // no current ratio
    MULTIPLIER_OF_BUS,    // the counter's rate over the bus clock, times the bus clock
    MULTIPLIER_OF_RATIO,  // the current ratio, times the counter's rate over it
};
struct measured_speed_facts {
    bool measured;
    uint32_t mhz;  // rounded
    multiplier_form form;
    double multiplier;
    uint32_t clock_mhz;  // rounded
};

// No measurement in safe mode or without a counter (leaf 1 EDX bit 4); the current ratio only
// with msr_reads.
measured_speed_probe probe_measured_speed(const hardware& h, bool safe_mode, uint32_t leaf1_edx,
                                          bool msr_reads, const ratio_inputs& cpu);
// bus_mhz: the nominal speed's bus clock.
measured_speed_facts decode_measured_speed(uint32_t signature, float bus_mhz,
                                           const measured_speed_probe& r);
// "TSC measured CPU core speed: ...; ", or "CPU " without a measurement.
void print_measured_speed(const measured_speed_facts& f);
