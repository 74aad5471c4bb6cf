// Intel power-management line: SpeedStep and turbo state, core voltage, the range of
// multipliers and, on recent processors, the turbo limits by active-core count.
#include "clocks/power.h"

#include <cstdio>

#include "clocks/core_ratio.h"
#include "clocks/figure.h"
#include "ring0/ring0.h"
#include "state/msrs.h"
#include "state/registers.h"
#include "state/wrap.h"

namespace {

// 8-bit voltage identifier of the Core 2 era.
double vid_volts(uint64_t vid) { return static_cast<double>(vid) * 0.0125 + 0.825; }

const char* on_off(uint32_t b) { return b != 0 ? "on" : "off"; }

figure_text volts(double v) { return fixed(v, 5, 3); }
figure_text ratio(float r) { return fixed(static_cast<double>(r), 3, 1); }

// The three ratios every generation reads, in the order it reads them.
void read_ratio_range(const hardware& h, const ratio_inputs& cpu, power_probe& r,
                      bool with_current) {
    r.max_ratio = core_ratio(h, cpu, RATIO_MAX);
    r.min_ratio = core_ratio(h, cpu, RATIO_MIN);
    if (with_current) r.current_ratio = core_ratio(h, cpu, RATIO_CURRENT);
}

void decode_generation_a_b(const power_probe& r, power_facts& f) {
    // IA32_MISC_ENABLE bit 16: Enhanced SpeedStep enable; bit 38: IDA/turbo disengage.
    f.eist = bit(r.misc_enable, 16);
    f.ida = bit(r.misc_enable, 38);
    // The low byte is the present VID: 40 gives 40 * 0.0125 + 0.825 = 1.325 V.
    f.vcore = vid_volts(bits(r.perf_status, 7, 0));
    // This branch has to match what probe_power read: platform_info stays 0 for generation B, and
    // a VID of 0 would decode to a plausible-looking 0.825 V at both ends of the range.
    if (r.generation == POWER_GENERATION_A) {
        // PLATFORM_INFO: VIDs of the lowest (7:0) and highest (39:32) operating points
        f.vcore_low = vid_volts(bits(r.platform_info, 7, 0));
        f.vcore_high = vid_volts(bits(r.platform_info, 39, 32));
    } else {
        // PERF_STATUS: lowest (55:48) and highest (39:32) VID
        f.vcore_low = vid_volts(bits(r.perf_status, 55, 48));
        f.vcore_high = vid_volts(bits(r.perf_status, 39, 32));
    }
}

void decode_generation_c(const power_probe& r, power_facts& f) {
    f.eist = bit(r.misc_enable, 16);
    // MSR_PLATFORM_INFO bit 28: programmable turbo ratio limits;
    // IA32_MISC_ENABLE bit 38 set disables turbo, bit 34 set disables XD
    f.ida = bit(r.misc_enable, 38) ^ 1U;
    f.programmable_limits = bit(r.platform_info, 28);
    f.xd = bit(r.misc_enable, 34) ^ 1U;
    // IA32_PERF_STATUS bits 47:32: core voltage in units of 1/8192 V
    f.vcore = static_cast<double>(bits(r.perf_status, 47, 32)) / 8192;
    // MSR_FLEX_RATIO bits 19:17: overclocking bins (7 = unlimited); bit 20: locked
    const uint32_t bins = static_cast<uint32_t>(bits(r.flex_ratio, 19, 17));
    f.boost_unlimited = bins == 7;
    // Three bins give 300 MHz. For 7 bins this holds 700, a figure with no meaning, so
    // boost_unlimited has to be tested before it is used.
    f.boost_mhz = bins * 100;
    f.locked = bit(r.flex_ratio, 20) != 0;
    f.core_total = r.core_total;
    // f.listed starts at 0 and serves as both write index and final count. With 12 cores it stops
    // at 8 while core_total stays 12; with a count of 0 or less nothing is listed.
    for (int32_t n = 1; n <= r.core_total && n <= static_cast<int32_t>(MOST_LISTED_CORES); ++n)
        f.core_limits[f.listed++] = r.core_limits[n - 1];
}

// The start of the Core 2 eras' line: SpeedStep, IDA and the voltage with its range.
void print_speedstep_and_voltages(const power_facts& f) {
    std::printf("EIST: %s, ", on_off(f.eist));
    std::printf("IDA: %s, ", on_off(f.ida));
    // volts returns its text by value, so the pointer from .s lives only until the end of this
    // statement; keeping it for a later printf would leave it dangling.
    std::printf("Vcore = %sV ", volts(f.vcore).s);
    std::printf("[%sV - ", volts(f.vcore_low).s);
    std::printf("%sV], ", volts(f.vcore_high).s);
}

}  // namespace

// Goes by the signature alone and does not look at the vendor, so the caller decides for which
// processors the answer makes sense. A signature such as 0x206A7 has extended model 2 and reaches
// the third test; one that fails all three gets POWER_NONE.
power_generation power_generation_of(uint32_t signature) {
    if (sig_is_core_65nm(signature)) return POWER_GENERATION_A;
    if (sig_is_penryn(signature)) return POWER_GENERATION_B;
    if (sig_ext_model(signature) >= 2) return POWER_GENERATION_C;
    return POWER_NONE;
}

// Does all the hardware access of the power line, so that decode_power and print_power_report work
// from the returned record alone. Starting from a zeroed record gives every field the generation
// skips a defined value, and for POWER_NONE no register is read.
power_probe probe_power(const hardware& h, const ratio_inputs& cpu, int32_t core_total) {
    power_probe r = {};
    r.generation = power_generation_of(cpu.signature);
    switch (r.generation) {
        case POWER_NONE:
            break;
        case POWER_GENERATION_A:
            r.misc_enable = rdmsr(h, MSR_MISC_ENABLE);
            r.perf_status = rdmsr(h, MSR_PERF_STATUS);
            r.platform_info = rdmsr(h, MSR_PLATFORM_INFO);
            read_ratio_range(h, cpu, r, false);
            break;
        case POWER_GENERATION_B:
            r.misc_enable = rdmsr(h, MSR_MISC_ENABLE);
            r.perf_status = rdmsr(h, MSR_PERF_STATUS);
            read_ratio_range(h, cpu, r, true);
            break;
        case POWER_GENERATION_C:
            r.misc_enable = rdmsr(h, MSR_MISC_ENABLE);
            r.platform_info = rdmsr(h, MSR_PLATFORM_INFO);
            r.perf_status = rdmsr(h, MSR_PERF_STATUS);
            read_ratio_range(h, cpu, r, true);
            r.flex_ratio = rdmsr(h, MSR_FLEX_RATIO);
            r.core_total = core_total;
            // The active-core count is itself the selector, and its result goes to index n - 1.
            // Selector 1 equals RATIO_MAX, so the first entry asks again for what max_ratio holds.
            // The cap keeps the index inside the eight-element array.
            for (int32_t n = 1; n <= core_total && n <= static_cast<int32_t>(MOST_LISTED_CORES);
                 ++n)
                r.core_limits[n - 1] = core_ratio(h, cpu, static_cast<uint32_t>(n));
            break;
    }
    return r;
}

power_facts decode_power(const power_probe& r) {
    power_facts f = {};
    f.generation = r.generation;
    f.max_ratio = r.max_ratio;
    f.min_ratio = r.min_ratio;
    f.current_ratio = r.current_ratio;
    if (r.generation == POWER_GENERATION_A || r.generation == POWER_GENERATION_B)
        decode_generation_a_b(r, f);
    else if (r.generation == POWER_GENERATION_C)
        decode_generation_c(r, f);
    return f;
}

void print_power_report(const power_facts& f) {
    switch (f.generation) {
        case POWER_NONE:
            return;
        case POWER_GENERATION_A:
            print_speedstep_and_voltages(f);
            // No current multiplier here, because the generation A probe does not read one and the
            // field would show 0.0.
            std::printf("multiplier [%s - %s]\n", ratio(f.min_ratio).s, ratio(f.max_ratio).s);
            return;
        case POWER_GENERATION_B:
            print_speedstep_and_voltages(f);
            std::printf("mul = %s [%s - %s]\n", ratio(f.current_ratio).s, ratio(f.min_ratio).s,
                        ratio(f.max_ratio).s);
            return;
        case POWER_GENERATION_C:
            // Only generation C leaves the switch this way; the code below is its two-line report.
            break;
    }
    std::printf("EIST: %u, ", f.eist);
    std::printf("Turbo/ProgLim: %u/%u, ", f.ida, f.programmable_limits);
    std::printf("XD: %u, ", f.xd);
    std::printf("Vcore = %sV, ", volts(f.vcore).s);
    std::printf("multiplier = %u [%u - %u]\n", truncated(f.current_ratio), truncated(f.min_ratio),
                truncated(f.max_ratio));
    std::printf("Max. O'C boost: ");
    if (f.boost_unlimited)
        std::printf("unlimited");
    else
        std::printf("+%uMHz", f.boost_mhz);
    std::printf("%s", f.locked ? ", locked" : ", unlocked");
    // The bracket shows the full core count, which can exceed the number of limits that follow: 12
    // cores print [1-12] and then eight values.
    std::printf(", max.mul.4cores[1-%u]:", static_cast<uint32_t>(f.core_total));
    for (uint32_t i = 0; i < f.listed; ++i) std::printf(" %u", truncated(f.core_limits[i]));
    std::printf("\n");
}
