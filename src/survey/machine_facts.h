// What the full report of a machine decodes, as figures rather than text: the report's own
// probes and decoders run in the report's order on the machine behind the access object,
// with nothing printed. pyxite-replay --json writes these figures as one JSON document.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "clocks/power.h"
#include "clocks/speed.h"
#include "clocks/thermal.h"
#include "hw/hardware.h"
#include "ident/features.h"
#include "replay/machine_file.h"
#include "state/cpu_state.h"
#include "survey/kinds.h"
#include "topology/caches.h"

// What the machine's recording holds beside its CPUID leaves: the figures that come from
// MSRs or from the counter's rate are the machine's only where it holds them.
struct recording_extent {
    bool has_msrs;      // at least one msr line
    bool has_tsc_rate;  // a tsc-mhz line (otherwise the counter runs at the default 1000 MHz)
};

struct machine_facts {
    bool has_cpuid;  // false: the processor has no CPUID, and no other figure is set
    uint32_t cpu;    // the logical CPU the run describes (--cpu N; 0 without it)
    // The identification: the level counts, the texts as the report prints them (up to their
    // first NUL) and leaf 1.
    uint32_t std_levels, ext_levels;
    std::string vendor;
    bool has_brand;  // the brand leaves exist
    std::string brand;
    vendor_code_t vendor_code;
    uint32_t signature;
    uint32_t cpu_id;
    const char* name;  // the name database's, or nullptr for the fall-back text
    uint32_t cores, threads;
    // Where the recording holds MSRs (msr_figures) and the report reads them.
    bool msr_figures;
    nominal_speed_facts nominal;
    float current_ratio;
    // Where the recording holds the counter's rate.
    bool tsc_figures;
    measured_speed_facts measured;
    cache_levels caches;
    feature_facts features;
    // Read only where msr_figures and the report reads MSRs; the line may still be absent
    // (a thermal result other than THERMAL_PRINTED, POWER_NONE).
    bool has_thermal;
    thermal_facts thermal;
    bool has_power;
    power_facts power;
    // The machine's kinds of CPUs (machine_kinds), where the figures are a recorded machine's.
    std::vector<cpu_kind> kinds;
    // The x86-64 level the features of all its kinds share (x86_64_level): 1 to 4, or 0 where
    // it is not an x86-64 processor.
    int level;
};

// Runs the report's steps with the record `s` as the start left it (msr_access,
// platform_kind), on the CPU the process is on.
machine_facts collect_machine_facts(const hardware& h, cpu_state_t& s,
                                    const recording_extent& extent);

// The figures of a recorded machine as pyxite-replay [--cpu N] FILE would find them, the run
// as CPU `cpu` sees it (a CPU the file holds, held_cpus): the recorded ring-0 library started
// as the program starts it (where it fails, no MSR is read), the process pinned to CPU 0
// where the platform allows it, then the report's steps, and the library stopped again.
machine_facts facts_of_recorded_machine(machine_file file, uint32_t cpu = 0);

// The figures the signature line and lscpu show: family plus extended family where the
// family is 0xF, model plus extended model from family 6 on.
uint32_t display_family(uint32_t signature);
uint32_t display_model(uint32_t signature);
