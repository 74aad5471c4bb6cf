// Speed fragments: ratio times bus clock on the cores line, and the counter measured
// over half a second with the effective multiplier or bus clock on the next line.
#include "clocks/speed.h"

#include <cstdio>

#include "clocks/bus_clock.h"
#include "clocks/core_ratio.h"
#include "clocks/figure.h"
#include "hw/hardware.h"
#include "state/registers.h"
#include "state/report_text.h"
#include "state/wrap.h"

namespace {

constexpr uint32_t MEASURE_MS = 500;

// Processors whose bus clock times the ratio is the counter's rate: the effective
// multiplier is then the more telling figure.
bool bus_clock_drives_tsc(uint32_t sig) {
    return sig_is_nehalem(sig) || (sig_family(sig) == 6 && sig_ext_model(sig) >= 2);
}

}  // namespace

double measure_tsc_mhz(const hardware& h) {
    machine& m = h.m;
    const uint64_t t0 = m.rdtsc();
    const uint64_t c0 = m.monotonic_ns();
    m.sleep_ms(MEASURE_MS);
    const uint64_t t1 = m.rdtsc();
    const uint64_t c1 = m.monotonic_ns();
    const double cycles = static_cast<double>(t1 - t0);
    const double microseconds = static_cast<double>(c1 - c0) / 1000.0;
    if (microseconds <= 0.0) return cycles / (MEASURE_MS * 1000.0);
    return cycles / microseconds;
}

// Nehalem (0x106Ax) and every CPU ID above Dunnington's (0x106Dx), compared whole: the
// extended family and the processor type count too.
bool speed_is_turbo(uint32_t cpu_id) {
    return cpu_id > 0x106DF || (cpu_id & 0xFFFFFFF0) == 0x106A0;
}

nominal_speed_probe probe_nominal_speed(const hardware& h, bool msr_reads,
                                        const ratio_inputs& cpu) {
    nominal_speed_probe r = {};
    if (!msr_reads) return r;
    r.max_ratio = core_ratio(h, cpu, RATIO_MAX);
    if (cpu.vendor_code != VENDOR_INTEL || sig_family(cpu.signature) <= 5) return r;
    r.bus_mhz = bus_clock_mhz(h, cpu.signature);
    return r;
}

nominal_speed_facts decode_nominal_speed(uint32_t cpu_id, const nominal_speed_probe& r) {
    nominal_speed_facts f = {};
    f.shown = r.bus_mhz > 0.0f;
    if (!f.shown) return f;
    f.turbo = speed_is_turbo(cpu_id);
    f.ratio = r.max_ratio;
    const double bus = r.bus_mhz;
    f.mhz = truncated(f.ratio * bus + 0.5);
    f.bus_mhz = truncated(bus);
    return f;
}

void print_speed_fragment(const nominal_speed_facts& f) {
    if (!f.shown) return;
    report_text out;
    out.text(f.turbo ? ", turbo" : ", nominal").text(" speed: ").decimal(f.mhz).text("MHz = ");
    out.text(fixed(f.ratio, 2, 1).s).character('*').decimal(f.bus_mhz).text("MHz").write();
}

measured_speed_probe probe_measured_speed(const hardware& h, bool safe_mode, uint32_t leaf1_edx,
                                          bool msr_reads, const ratio_inputs& cpu) {
    measured_speed_probe r = {};
    r.measured = !safe_mode && bit(leaf1_edx, EDX_TSC) != 0;
    if (!r.measured) return r;
    r.tsc_mhz = measure_tsc_mhz(h);
    // Without MSR reads the speed fragment did not run either: the ratio stays 0.
    if (msr_reads) r.current_ratio = core_ratio(h, cpu, RATIO_CURRENT);
    return r;
}

measured_speed_facts decode_measured_speed(uint32_t signature, float bus_mhz,
                                           const measured_speed_probe& r) {
    measured_speed_facts f = {};
    f.measured = r.measured;
    if (!f.measured) return f;
    const double mhz = r.tsc_mhz;
    f.mhz = truncated(mhz + 0.5);
    if (!(r.current_ratio > 0.0f)) return f;
    const double bus = bus_mhz;
    if (bus_mhz > 0.0f && bus_clock_drives_tsc(signature)) {
        f.form = MULTIPLIER_OF_BUS;
        f.multiplier = mhz / bus;
        f.clock_mhz = truncated(bus + 0.5);
    } else {
        const double ratio = r.current_ratio;
        f.form = MULTIPLIER_OF_RATIO;
        f.multiplier = ratio;
        f.clock_mhz = truncated(mhz / ratio + 0.5);
    }
    return f;
}

void print_measured_speed(const measured_speed_facts& f) {
    report_text out;
    if (!f.measured) {
        out.text("CPU ").write();
        return;
    }
    out.text("TSC measured CPU core speed: ").decimal(f.mhz).text("MHz");
    if (f.form == MULTIPLIER_NONE) {
        out.text("; ").write();
        return;
    }
    out.text(" = ").text(fixed(f.multiplier, 2, 1).s).character('*').decimal(f.clock_mhz);
    out.text("MHz; ").write();
}
