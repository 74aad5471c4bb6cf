// The report's steps without their printing: each step's probe and decoder, called as the
// report calls them and in its order, storing in the record what a later step reads.
#include "survey/machine_facts.h"

#include <cstring>
#include <utility>

#include "clocks/core_ratio.h"
#include "ident/identity.h"
#include "namedb/namedb.h"
#include "replay/recorded.h"
#include "ring0/ring0.h"
#include "state/registers.h"
#include "survey/levels.h"
#include "survey/machine_features.h"
#include "topology/cores.h"

namespace {

// The text of a NUL-terminated buffer, as %s prints it.
std::string text_of(const char* buffer, size_t size) {
    return std::string(buffer, strnlen(buffer, size));
}

void collect_identity(const hardware& h, cpu_state_t& s, machine_facts& f) {
    keep_levels(decode_levels(probe_levels(h)), s);
    f.has_brand = has_ext_leaf(s, 0x80000004);
    if (f.has_brand) decode_brand(probe_brand(h), s.brand);
    if (has_std_leaf(s, 1)) keep_leaf1(probe_leaf1(h), s);
    f.std_levels = s.std_levels;
    f.ext_levels = s.ext_levels;
    f.vendor = text_of(s.vendor_string, sizeof s.vendor_string);
    f.brand = f.has_brand ? text_of(s.brand, sizeof s.brand) : std::string();
    f.vendor_code = s.vendor_code;
    f.signature = s.signature;
    f.cpu_id = s.cpu_id;
}

}  // namespace

// As Linux's x86_family() and x86_model() combine them.
uint32_t display_family(uint32_t signature) {
    const uint32_t family = sig_family(signature);
    return family == 0xF ? family + (signature >> 20 & 0xFF) : family;  // extended family
}

uint32_t display_model(uint32_t signature) {
    const uint32_t model = sig_model(signature);
    return sig_family(signature) >= 6 ? sig_ext_model(signature) << 4 | model : model;
}

machine_facts collect_machine_facts(const hardware& h, cpu_state_t& s,
                                    const recording_extent& extent) {
    machine_facts f = {};
    f.cpu = static_cast<uint32_t>(h.m.current_cpu());
    f.has_cpuid = has_cpuid(h);
    if (!f.has_cpuid) return f;
    collect_identity(h, s, f);

    s.core_count = count_cores(h, s.vendor_code, s.leaf1_edx, levels_of(s), COUNT_CORES);
    f.cores = s.core_count;
    f.threads = count_cores(h, s.vendor_code, s.leaf1_edx, levels_of(s), COUNT_THREADS);

    const nominal_speed_probe nominal =
        probe_nominal_speed(h, msr_reads_allowed(s), ratio_inputs_of(s));
    s.ratio = nominal.max_ratio;
    s.bus_mhz = nominal.bus_mhz;
    f.nominal = decode_nominal_speed(s.cpu_id, nominal);
    f.msr_figures = extent.has_msrs && msr_reads_allowed(s);

    const cache_probe caches = probe_caches(h, s.vendor_code, s.cpu_id, levels_of(s));
    for (unsigned level = 0; level < 4; ++level) {
        s.cache_kb[level] = caches.levels.kb[level];
        s.cache_ways[level] = caches.levels.ways[level];
    }
    f.caches = caches.levels;

    const measured_speed_probe measured =
        probe_measured_speed(h, s.safe_mode, s.leaf1_edx, msr_reads_allowed(s), ratio_inputs_of(s));
    s.ratio = measured.current_ratio;
    f.measured = decode_measured_speed(s.signature, s.bus_mhz, measured);
    f.current_ratio = measured.current_ratio;
    f.tsc_figures = extent.has_tsc_rate;

    const feature_leaves leaves =
        probe_features(h, s.vendor_code, s.leaf1_ecx, s.leaf1_edx, levels_of(s));
    f.features = decode_features(s.leaf1_ebx, s.leaf1_ecx, s.leaf1_edx, leaves, s.cache_kb[3],
                                 s.cache_ways[3]);
    s.ext_edx = f.features.ext_edx;
    s.addr_widths = f.features.addr_widths;
    s.leaf7_ebx = f.features.leaf7_ebx;

    if (msr_reads_allowed(s)) {
        const thermal_probe thermal = probe_thermal(h, s.std_levels, s.signature, s.platform_kind,
                                                    static_cast<int32_t>(s.core_count));
        f.thermal = decode_thermal(s.signature, s.brand, thermal);
        f.has_thermal = f.msr_figures && f.thermal.result == THERMAL_PRINTED;
        if (s.vendor_code == VENDOR_INTEL) {
            f.power = decode_power(
                probe_power(h, ratio_inputs_of(s), static_cast<int32_t>(s.core_count)));
            f.has_power = f.msr_figures && f.power.generation != POWER_NONE;
        }
    }
    f.name = find_cpu_name(s.vendor_code, s.cpu_id);
    return f;
}

machine_facts facts_of_recorded_machine(machine_file file, uint32_t cpu) {
    recording_extent extent = {false, file.tsc_mhz_given};
    for (const auto& section : file.cpus)
        if (!section.second.msrs.empty()) extent.has_msrs = true;
    std::vector<cpu_kind> kinds = machine_kinds(file);
    const int level = x86_64_level(shared_features(machine_features(file, kinds)));
    recorded_machine m(std::move(file), cpu);
    // The start as the program makes it, without its messages: where the library cannot be
    // bound or started, the report would not run; its CPUID figures still stand, and no MSR
    // is read.
    ring0_library_t lib = {};
    cpu_state_t s = {};
    if (bind_ring0_library(m, lib) == 0) {
        s.platform_kind = static_cast<uint8_t>(lib.detect_nt_platform());
        s.msr_access = lib.ioperm_init() == 0 && lib.iopl(3) == 0;
    }
    // The run as CPU `cpu` is pinned to CPU 0 like any other: that CPU's answers are CPU 0's.
    if (s.platform_kind != 0) m.pin_to_cpu(0);
    machine_facts f = collect_machine_facts(hardware{m, lib}, s, extent);
    if (s.msr_access) stop_ring0_access(m, lib);
    f.kinds = std::move(kinds);
    f.level = level;
    f.cpu = cpu;
    return f;
}
