// The report in the order it runs. Each step hands its section what the section reads and
// stores in the record what a later step reads, so that a step's inputs are in the calls
// below. The cores line is printed before the 500 ms measurement, and every step prints
// its fragment before the next step probes.
#include "driver/report.h"

#include <cstdio>

#include "clocks/power.h"
#include "clocks/speed.h"
#include "clocks/thermal.h"
#include "ident/features.h"
#include "ident/identity.h"
#include "namedb/namedb.h"
#include "state/exit_codes.h"
#include "topology/caches.h"
#include "topology/cores.h"

namespace {

// The raw dump streams one leaf at a time: a level count near 2^32 holds nothing in memory
// but the lines the text holds until it is full.
void dump_leaves(const hardware& h, const cpu_state_t& s) {
    report_text out;
    for (uint32_t i = 0; i < s.std_levels; ++i) put_std_dump_line(i, probe_dump_leaf(h, i), out);
    if (has_ext_leaf(s, 0x80000001))
        for (uint32_t i = 0; i < s.ext_levels; ++i)
            put_ext_dump_line(i, probe_dump_leaf(h, 0x80000000 + i), out);
    out.write();
}

// "CPU cores: N[/T]", opening the cores line: N counts cores (COUNT_CORES), T logical
// processors (COUNT_THREADS). Stores core_count, the core total of the thermal and power
// lines.
void report_cores(const hardware& h, cpu_state_t& s) {
    s.core_count = count_cores(h, s.vendor_code, s.leaf1_edx, levels_of(s), COUNT_CORES);
    print_core_counts(s.core_count,
                      count_cores(h, s.vendor_code, s.leaf1_edx, levels_of(s), COUNT_THREADS));
}

// ", turbo speed: ..." or ", nominal speed: ..." on the cores line, where MSR reads are
// allowed. Stores ratio and bus_mhz.
void report_nominal_speed(const hardware& h, cpu_state_t& s) {
    const nominal_speed_probe r = probe_nominal_speed(h, msr_reads_allowed(s), ratio_inputs_of(s));
    s.ratio = r.max_ratio;
    s.bus_mhz = r.bus_mhz;
    print_speed_fragment(decode_nominal_speed(s.cpu_id, r));
}

// The leaf 2 warning that may split the cores line, and "; L1 cache = ..." ending it.
// Stores cache_kb and cache_ways.
void report_caches(const hardware& h, cpu_state_t& s) {
    const cache_probe p = probe_caches(h, s.vendor_code, s.cpu_id, levels_of(s));
    for (unsigned level = 0; level < 4; ++level) {
        s.cache_kb[level] = p.levels.kb[level];
        s.cache_ways[level] = p.levels.ways[level];
    }
    print_leaf2_warning(p.leaf2_count);
    print_l1_fragment(s.cache_kb[1], s.cache_ways[1]);
}

// "TSC measured CPU core speed: ...; " (or "CPU "), then "L2 cache = ..." ending that line.
// Reads bus_mhz; stores ratio anew.
void report_measured_speed(const hardware& h, cpu_state_t& s) {
    const measured_speed_probe r =
        probe_measured_speed(h, s.safe_mode, s.leaf1_edx, msr_reads_allowed(s), ratio_inputs_of(s));
    s.ratio = r.current_ratio;
    print_measured_speed(decode_measured_speed(s.signature, s.bus_mhz, r));
    print_l2_fragment(s.cache_kb[2], s.cache_ways[2]);
}

// The brand index or the L3 fragment (cache_kb[3]), the eleven feature lines and the APIC ID
// mask. Stores ext_edx, addr_widths and leaf7_ebx, which no later step reads.
void report_features(const hardware& h, cpu_state_t& s) {
    const feature_leaves l =
        probe_features(h, s.vendor_code, s.leaf1_ecx, s.leaf1_edx, levels_of(s));
    const feature_facts f =
        decode_features(s.leaf1_ebx, s.leaf1_ecx, s.leaf1_edx, l, s.cache_kb[3], s.cache_ways[3]);
    s.ext_edx = f.ext_edx;
    s.addr_widths = f.addr_widths;
    s.leaf7_ebx = f.leaf7_ebx;
    print_feature_report(f);
}

// "DTS Tjmax = ..., core(s): ...". Where platform_kind allows pinning,
// the process is left on the last core, where the remaining steps run.
void report_thermal(const hardware& h, const cpu_state_t& s) {
    const thermal_probe r = probe_thermal(h, s.std_levels, s.signature, s.platform_kind,
                                          static_cast<int32_t>(s.core_count));
    print_thermal_report(decode_thermal(s.signature, s.brand, r));
}

// The Intel power line or lines.
void report_power(const hardware& h, const cpu_state_t& s) {
    print_power_report(
        decode_power(probe_power(h, ratio_inputs_of(s), static_cast<int32_t>(s.core_count))));
}

// "DB CPU name: ...", and on early Rise parts the hidden-leaf line, whose text replaces
// the start of brand.
void report_name(const hardware& h, cpu_state_t& s, bool stdout_on_terminal) {
    print_database_name(s.vendor_code, s.cpu_id);
    if (!has_easter_egg(s.vendor_code, s.cpu_id)) return;
    decode_easter_egg(probe_easter_egg(h), s.brand);
    print_easter_egg(s.brand, stdout_on_terminal);
}

}  // namespace

void report_identity(const hardware& h, cpu_state_t& s, bool stdout_on_terminal) {
    keep_levels(decode_levels(probe_levels(h)), s);
    print_levels(s.std_levels, s.ext_levels);
    dump_leaves(h, s);
    const bool has_brand = has_ext_leaf(s, 0x80000004);
    if (has_brand) decode_brand(probe_brand(h), s.brand);
    print_vendor_and_brand(s.vendor_string, has_brand ? s.brand : nullptr, stdout_on_terminal);
    if (has_std_leaf(s, 1)) keep_leaf1(probe_leaf1(h), s);
    print_signature_line(s.signature, s.cpu_id, s.vendor_code);
}

int run_report(const hardware& h, cpu_state_t& s) {
    if (!has_cpuid(h)) {
        std::printf("CPUID instruction not supported :(\n");
        return EXIT_NO_CPUID;
    }
    // Asked once: the printers of the processor's own texts take the answer.
    const bool stdout_on_terminal = h.m.stdout_is_terminal();
    report_identity(h, s, stdout_on_terminal);
    report_cores(h, s);
    report_nominal_speed(h, s);
    report_caches(h, s);
    report_measured_speed(h, s);
    report_features(h, s);
    if (msr_reads_allowed(s)) {
        report_thermal(h, s);
        if (s.vendor_code == VENDOR_INTEL) report_power(h, s);
    }
    report_name(h, s, stdout_on_terminal);
    return EXIT_DONE;
}
