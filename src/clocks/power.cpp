// Intel power-management line: SpeedStep and turbo state, core voltage, the range of
// multipliers and, on recent processors, the turbo limits by active-core count.
#include "clocks/power.h"

#include <cstdio>

#include "clocks/core_ratio.h"
#include "clocks/figure.h"
#include "ring0/ring0.h"
#include "state/cpu_state.h"
#include "state/msrs.h"
#include "state/registers.h"

namespace {

constexpr uint32_t MOST_LISTED_CORES = 8;

// 8-bit voltage identifier of the Core 2 era.
double vid_volts(uint64_t vid) { return static_cast<double>(vid) * 0.0125 + 0.825; }

const char* on_off(uint32_t b) { return b != 0 ? "on" : "off"; }

uint32_t truncated(float ratio) { return static_cast<uint32_t>(ratio); }

// IA32_MISC_ENABLE bit 16: Enhanced SpeedStep enable; bit 38: IDA/turbo disengage.
void print_speedstep_and_ida() {
    const uint64_t misc = rdmsr(MSR_MISC_ENABLE);
    std::printf("EIST: %s, ", on_off(bit(misc, 16)));
    std::printf("IDA: %s, ", on_off(bit(misc, 38)));
}

// Family 6, models 0xE and 0xF (Core, Core 2 at 65 nm).
void print_generation_a() {
    print_speedstep_and_ida();
    std::printf("Vcore = %sV ", fixed(vid_volts(bits(rdmsr(MSR_PERF_STATUS), 7, 0)), 5, 3).s);
    // PLATFORM_INFO: VIDs of the lowest (7:0) and highest (39:32) operating points
    const uint64_t platform = rdmsr(MSR_PLATFORM_INFO);
    std::printf("[%sV - ", fixed(vid_volts(bits(platform, 7, 0)), 5, 3).s);
    std::printf("%sV], ", fixed(vid_volts(bits(platform, 39, 32)), 5, 3).s);
    const float max = core_ratio(RATIO_MAX);
    const float min = core_ratio(RATIO_MIN);
    std::printf("multiplier [%s - %s]\n", fixed(static_cast<double>(min), 3, 1).s,
                fixed(static_cast<double>(max), 3, 1).s);
}

// Family 6, extended model 1, model 7 (Core 2 at 45 nm).
void print_generation_b() {
    print_speedstep_and_ida();
    // PERF_STATUS: current VID (7:0), lowest (55:48) and highest (39:32) VID
    const uint64_t perf = rdmsr(MSR_PERF_STATUS);
    std::printf("Vcore = %sV ", fixed(vid_volts(bits(perf, 7, 0)), 5, 3).s);
    std::printf("[%sV - ", fixed(vid_volts(bits(perf, 55, 48)), 5, 3).s);
    std::printf("%sV], ", fixed(vid_volts(bits(perf, 39, 32)), 5, 3).s);
    const float max = core_ratio(RATIO_MAX);
    const float min = core_ratio(RATIO_MIN);
    const float current = core_ratio(RATIO_CURRENT);
    std::printf("mul = %s [%s - %s]\n", fixed(static_cast<double>(current), 3, 1).s,
                fixed(static_cast<double>(min), 3, 1).s, fixed(static_cast<double>(max), 3, 1).s);
}

// Extended model 2 and later (Nehalem onwards).
void print_generation_c(int32_t core_total) {
    const uint64_t misc = rdmsr(MSR_MISC_ENABLE);
    std::printf("EIST: %u, ", bit(misc, 16));
    // MSR_PLATFORM_INFO bit 28: programmable turbo ratio limits;
    // IA32_MISC_ENABLE bit 38 set disables turbo, bit 34 set disables XD
    const uint64_t platform = rdmsr(MSR_PLATFORM_INFO);
    std::printf("Turbo/ProgLim: %u/%u, ", bit(misc, 38) ^ 1U, bit(platform, 28));
    std::printf("XD: %u, ", bit(misc, 34) ^ 1U);
    // IA32_PERF_STATUS bits 47:32: core voltage in units of 1/8192 V
    const uint64_t perf = rdmsr(MSR_PERF_STATUS);
    std::printf("Vcore = %sV, ", fixed(static_cast<double>(bits(perf, 47, 32)) / 8192, 5, 3).s);

    const float max = core_ratio(RATIO_MAX);
    const float min = core_ratio(RATIO_MIN);
    const float current = core_ratio(RATIO_CURRENT);
    std::printf("multiplier = %u [%u - %u]\n", truncated(current), truncated(min), truncated(max));

    // MSR_FLEX_RATIO bits 19:17: overclocking bins (7 = unlimited); bit 20: locked
    const uint64_t flex = rdmsr(MSR_FLEX_RATIO);
    std::printf("Max. O'C boost: ");
    const uint32_t bins = static_cast<uint32_t>(bits(flex, 19, 17));
    if (bins == 7)
        std::printf("unlimited");
    else
        std::printf("+%uMHz", bins * 100);
    std::printf("%s", bit(flex, 20) != 0 ? ", locked" : ", unlocked");

    std::printf(", max.mul.4cores[1-%u]:", static_cast<uint32_t>(core_total));
    for (int32_t n = 1; n <= core_total && n <= static_cast<int32_t>(MOST_LISTED_CORES); ++n)
        std::printf(" %u", truncated(core_ratio(static_cast<uint32_t>(n))));
    std::printf("\n");
}

}  // namespace

void print_power_report(int32_t core_total) {
    const uint32_t sig = cpu_state.signature;
    if (sig_is_core_65nm(sig))
        print_generation_a();
    else if (sig_is_penryn(sig))
        print_generation_b();
    else if (sig_ext_model(sig) >= 2)
        print_generation_c(core_total);
}
