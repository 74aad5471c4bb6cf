// Speed fragments: ratio times bus clock on the cores line, and the counter measured
// over half a second with the effective multiplier or bus clock on the next line.
#include "clocks/speed.h"

#include <cstdio>

#include "clocks/bus_clock.h"
#include "clocks/core_ratio.h"
#include "clocks/figure.h"
#include "hw/machine.h"
#include "state/cpu_state.h"
#include "state/registers.h"
#include "state/wrap.h"

namespace {

constexpr uint32_t MEASURE_MS = 500;

// A figure truncated toward zero for "%u"; the low 32 bits of figures beyond it.
unsigned truncated(double v) { return static_cast<unsigned>(floor_mod_2_64(v) & 0xFFFFFFFFu); }

// Processors whose bus clock times the ratio is the counter's rate: the effective
// multiplier is then the more telling figure.
bool bus_clock_drives_tsc() {
    const uint32_t sig = cpu_state.signature;
    return sig_is_nehalem(sig) || (sig_family(sig) == 6 && sig_ext_model(sig) >= 2);
}

}  // namespace

double measure_tsc_mhz() {
    machine& m = hw();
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

void print_speed_fragment() {
    cpu_state_t& s = cpu_state;
    if (!msr_reads_allowed()) return;
    s.max_ratio = core_ratio(RATIO_MAX);
    if (s.vendor_code != VENDOR_INTEL || sig_family(s.signature) <= 5) {
        s.bus_mhz = 0.0f;
        return;
    }
    s.bus_mhz = bus_clock_mhz();
    if (!(s.bus_mhz > 0.0f)) return;
    std::printf("%s", speed_is_turbo(s.cpu_id) ? ", turbo" : ", nominal");
    const double ratio = s.max_ratio;
    const double bus = s.bus_mhz;
    std::printf(" speed: %uMHz = %s*%uMHz", truncated(ratio * bus + 0.5), fixed(ratio, 2, 1).s,
                truncated(bus));
}

void print_measured_speed() {
    cpu_state_t& s = cpu_state;
    if (s.safe_mode || bit(s.leaf1_edx, EDX_TSC) == 0) {
        std::printf("CPU ");
        return;
    }
    const double mhz = measure_tsc_mhz();
    std::printf("TSC measured CPU core speed: %uMHz", truncated(mhz + 0.5));
    // Without MSR reads the speed fragment did not run either: the ratio stays 0.
    if (msr_reads_allowed()) s.current_ratio = core_ratio(RATIO_CURRENT);
    if (!(s.current_ratio > 0.0f)) {
        std::printf("; ");
        return;
    }
    const double bus = s.bus_mhz;
    if (s.bus_mhz > 0.0f && bus_clock_drives_tsc()) {
        std::printf(" = %s*%uMHz; ", fixed(mhz / bus, 2, 1).s, truncated(bus + 0.5));
    } else {
        const double ratio = s.current_ratio;
        std::printf(" = %s*%uMHz; ", fixed(ratio, 2, 1).s, truncated(mhz / ratio + 0.5));
    }
}
