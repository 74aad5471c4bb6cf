// Intel power-management line: SpeedStep, voltage, multipliers and turbo limits. The probe
// reads the registers of the processor's generation, the decoder turns them into the
// figures of the line, and the printer prints it.
#pragma once
#include <cstdint>

#include "clocks/core_ratio.h"
#include "hw/hardware.h"

// The three generations the line knows; every other processor prints nothing.
enum power_generation : uint8_t {
    POWER_NONE,
    POWER_GENERATION_A,  // Core, Core 2 at 65 nm
    POWER_GENERATION_B,  // Core 2 at 45 nm
    POWER_GENERATION_C,  // extended model 2 and later
};

// At most this many turbo limits are listed, whatever the core count.
constexpr uint32_t MOST_LISTED_CORES = 8;

// What the probe found: the MSRs of the generation as read, and the core ratios core_ratio
// decoded from its own reads. A field the generation
// does not read stays 0.
struct power_probe {
    power_generation generation;
    uint64_t misc_enable;    // IA32_MISC_ENABLE
    uint64_t perf_status;    // IA32_PERF_STATUS
    uint64_t platform_info;  // MSR_PLATFORM_INFO (generations A and C)
    uint64_t flex_ratio;     // MSR_FLEX_RATIO (generation C)
    float max_ratio;
    float min_ratio;
    float current_ratio;                   // generations B and C
    int32_t core_total;                    // generation C: the count the list header shows
    float core_limits[MOST_LISTED_CORES];  // generation C: the ratio with 1, 2, ... active cores
};

// The figures of the line.
struct power_facts {
    power_generation generation;
    uint32_t eist;                 // IA32_MISC_ENABLE bit 16
    uint32_t ida;                  // A, B: bit 38 as it is; C: turbo, 1 when bit 38 is clear
    uint32_t programmable_limits;  // C
    uint32_t xd;                   // C: 1 when bit 34 is clear
    double vcore;
    double vcore_low;   // A, B
    double vcore_high;  // A, B
    float max_ratio;
    float min_ratio;
    float current_ratio;
    bool boost_unlimited;                  // C: overclocking bins 7
    uint32_t boost_mhz;                    // C: the bins times 100 otherwise
    bool locked;                           // C
    int32_t core_total;                    // C
    uint32_t listed;                       // C: how many turbo limits follow the header
    float core_limits[MOST_LISTED_CORES];  // C
};

power_generation power_generation_of(uint32_t signature);
// Reads the registers in the order the line shows them; the signature chooses the generation.
// core_total is the cores line's count.
power_probe probe_power(const hardware& h, const ratio_inputs& cpu, int32_t core_total);
power_facts decode_power(const power_probe& r);
// The line or, for generation C, the two lines; nothing for POWER_NONE.
void print_power_report(const power_facts& f);
