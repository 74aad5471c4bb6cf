// Digital thermal sensor line: Tjmax and each core's junction temperature. The probe asks
// the library for the platform, executes leaf 6, reads the Tjmax registers and each core's
// sensor on that core; the decoder turns the readings into temperatures; the printer prints
// the line.
#pragma once
#include <cstdint>
#include <vector>

#include "hw/hardware.h"
#include "state/cpu_state.h"

// What the probe found, as far as it went: it stops where the line is not printed.
struct thermal_probe {
    int32_t platform_code;          // detect_nt_platform, asked again; 0: one core, not pinned
    bool has_sensor_leaf;           // leaf 6 exists
    uint32_t sensor_leaf_eax;       // its EAX
    uint64_t ext_config;            // MSR_EXT_CONFIG, where the processor's rule reads it
    uint64_t temperature_target;    // MSR_TEMPERATURE_TARGET, where the rule reads it
    std::vector<uint32_t> margins;  // each core's readout, degrees below Tjmax
};

// What the thermal line shows: the line printed, or nothing for want of leaf 6 or of its sensor.
constexpr int THERMAL_PRINTED = 0;
constexpr int THERMAL_NO_SENSOR_LEAF = -1;
constexpr int THERMAL_NO_SENSOR = -2;

// The line: THERMAL_PRINTED with Tjmax and the temperatures, or THERMAL_NO_SENSOR_LEAF or
// THERMAL_NO_SENSOR.
struct thermal_facts {
    int result;
    int32_t tjmax;
    std::vector<int32_t> temperatures;
};

// The readout of the processor the process runs on; 0 when the status register reads 0.
uint32_t read_thermal_margin(const hardware& h);
// Visits core_total cores (one when the platform code is 0), pinning to each where
// platform_kind is not 0 and leaving the process on the last one; std_levels says whether
// leaf 6 exists, the signature which registers hold Tjmax.
thermal_probe probe_thermal(const hardware& h, uint32_t std_levels, uint32_t signature,
                            uint8_t platform_kind, int32_t core_total);
// brand: the brand string, leading blanks removed.
thermal_facts decode_thermal(uint32_t signature, const char* brand, const thermal_probe& r);
// Prints the line when the result is 0; returns the result.
int print_thermal_report(const thermal_facts& f);
