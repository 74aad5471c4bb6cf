// Digital thermal sensor line: the Tjmax the readouts count down from, then each
// core's junction temperature, read on that core.
#include "clocks/thermal.h"

#include <cstdio>
#include <vector>

#include "hw/machine.h"
#include "ring0/ring0.h"
#include "state/cpu_state.h"
#include "state/msrs.h"
#include "state/registers.h"

namespace {

constexpr int32_t TJMAX_DEFAULT = 100;
constexpr int32_t TJMAX_ALTERNATIVE = 85;
constexpr uint32_t SENSOR_READS = 200;
constexpr uint32_t SENSOR_READ_GAP_MS = 1;
constexpr uint32_t SETTLE_MS = 64;
// Up to this many cores the loop's settling (64 ms each) passes without a progress line.
constexpr int32_t QUIET_CORES = 16;

// Whether the brand string reads like "Intel(R) Core(TM)..." with a 4 at position 32.
bool brand_says_tjmax_100() {
    const char* b = cpu_state.brand;
    return b[0] == 'I' && b[9] == 'C' && b[32] == '4';
}

// Processors that report Tjmax in MSR_TEMPERATURE_TARGET.
bool has_temperature_target(uint32_t sig) {
    const uint32_t family = sig_family(sig);
    const uint32_t model = sig_model(sig);
    if (sig_is_nehalem(sig)) return true;
    // Westmere (Clarkdale and Arrandale 0x25, Gulftown 0x2C) and Sandy Bridge (0x2A).
    return sig_ext_model(sig) == 2 && family == 6 && (model == 0x5 || model == 0xA || model == 0xC);
}

int32_t read_tjmax() {
    const uint32_t sig = cpu_state.signature;
    int32_t tjmax = TJMAX_DEFAULT;
    if (sig_ext_model(sig) == 0) {
        // Core, and Core 2 at 65 nm from stepping 4.
        const bool early_core =
            sig_is_core_65nm(sig) && (sig_model(sig) == 0xE || sig_stepping(sig) >= 4);
        if (!early_core) return tjmax;
        tjmax = bit(rdmsr(MSR_EXT_CONFIG), 30) != 0 ? TJMAX_ALTERNATIVE : TJMAX_DEFAULT;
    }
    if (brand_says_tjmax_100()) tjmax = TJMAX_DEFAULT;
    if (has_temperature_target(sig))
        tjmax = static_cast<int32_t>(bits(rdmsr(MSR_TEMPERATURE_TARGET), 23, 16));
    return tjmax;
}

// The progress line on standard error, rewritten in place for each core.
void show_progress(int32_t core, int32_t total) {
    std::fprintf(stderr, "\rreading core %d of %d", core + 1, total);
}

// Blanks the progress line and returns to its start, where the thermal line then appears.
void erase_progress(int32_t total) {
    const int width = std::snprintf(nullptr, 0, "reading core %d of %d", total, total);
    std::fprintf(stderr, "\r%*s\r", width, "");
}

}  // namespace

uint32_t read_thermal_margin() {
    for (uint32_t read = 1; read <= SENSOR_READS; ++read) {
        const uint32_t v = static_cast<uint32_t>(rdmsr(MSR_THERM_STATUS));
        if (v == 0) return 0;
        hw().sleep_ms(SENSOR_READ_GAP_MS);
        // bit 31: reading valid; bits 22:16: digital readout, degrees below Tjmax
        if (bit(v, 31) != 0 || read == SENSOR_READS) return static_cast<uint32_t>(bits(v, 22, 16));
    }
    return 0;
}

int print_thermal_report(int32_t core_total) {
    cpu_state.platform_code = detect_nt_platform();
    const int32_t n = cpu_state.platform_code == 0 ? 1 : core_total;
    if (!has_std_leaf(6)) return -1;
    // leaf 6 EAX bit 0: digital temperature sensor
    if (bit(cpuid(6, 0).eax, 0) == 0) return -2;

    const int32_t tjmax = read_tjmax();
    // Where the platform pins (platform_kind not 0), on each core in turn: the process is left
    // on core n - 1, where the power report and the database name then run. The returns
    // above leave it where the driver pinned it. The line is printed once every core was
    // read, so that no part of it reaches the terminal under the progress line.
    const bool progress = n > QUIET_CORES && hw().stderr_is_terminal();
    std::vector<int32_t> temperatures(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        if (progress) show_progress(i, n);
        if (cpu_state.platform_kind != 0) pin_to_cpu(i);
        hw().sleep_ms(SETTLE_MS);
        temperatures[static_cast<size_t>(i)] = tjmax - static_cast<int32_t>(read_thermal_margin());
    }
    if (progress) erase_progress(n);

    std::printf("DTS Tjmax = %dC, core(s):", tjmax);
    for (int32_t i = 0; i < n; ++i) {
        std::printf(" Tj[%u] = %dC", static_cast<uint32_t>(i),
                    temperatures[static_cast<size_t>(i)]);
        if (i < n - 1) std::printf(",");
    }
    std::printf("\n");
    return 0;
}
