// Digital thermal sensor line: the Tjmax the readouts count down from, then each
// core's junction temperature, read on that core.
#include "clocks/thermal.h"

#include <cstdio>

#include "hw/hardware.h"
#include "ring0/ring0.h"
#include "state/exit_codes.h"
#include "state/msrs.h"
#include "state/registers.h"

namespace {

constexpr int32_t TJMAX_DEFAULT = 100;
constexpr int32_t TJMAX_ALTERNATIVE = 85;
// IA32_THERM_STATUS: a readout whose valid bit (31) is clear is read again 1 ms later, up to
// 200 reads; a sensor that never sets it costs at most 200 ms a core, and its last readout is
// taken.
constexpr uint32_t SENSOR_READS = 200;
constexpr uint32_t SENSOR_READ_GAP_MS = 1;
// After the pin, a sleep before the first read: the scheduler moves the process onto the
// pinned core while it sleeps, so the reads that follow are that core's sensor. 64 ms spans
// several scheduler ticks (15.6 ms by default on Windows), enough for the move to be made.
constexpr uint32_t SETTLE_MS = 64;
// Up to this many cores the loop's settling (64 ms each) passes without a progress line.
constexpr int32_t QUIET_CORES = 16;
constexpr uint32_t SENSOR_LEAF = 6;

// Whether the brand string reads like "Intel(R) Core(TM)..." with a 4 at position 32.
bool brand_says_tjmax_100(const char* b) { return b[0] == 'I' && b[9] == 'C' && b[32] == '4'; }

// Core, and Core 2 at 65 nm from stepping 4: Tjmax from MSR_EXT_CONFIG. Every other
// processor of extended model 0 keeps the default.
bool reads_ext_config(uint32_t sig) {
    return sig_is_core_65nm(sig) && (sig_model(sig) == 0xE || sig_stepping(sig) >= 4);
}

// Processors that report Tjmax in MSR_TEMPERATURE_TARGET.
bool has_temperature_target(uint32_t sig) {
    const uint32_t family = sig_family(sig);
    const uint32_t model = sig_model(sig);
    if (sig_is_nehalem(sig)) return true;
    // Westmere (Clarkdale and Arrandale 0x25, Gulftown 0x2C) and Sandy Bridge (0x2A).
    return sig_ext_model(sig) == 2 && family == 6 && (model == 0x5 || model == 0xA || model == 0xC);
}

int32_t decode_tjmax(uint32_t sig, const char* brand, const thermal_probe& r) {
    int32_t tjmax = TJMAX_DEFAULT;
    if (sig_ext_model(sig) == 0) {
        if (!reads_ext_config(sig)) return tjmax;
        tjmax = bit(r.ext_config, 30) != 0 ? TJMAX_ALTERNATIVE : TJMAX_DEFAULT;
    }
    if (brand_says_tjmax_100(brand)) tjmax = TJMAX_DEFAULT;
    if (has_temperature_target(sig))
        tjmax = static_cast<int32_t>(bits(r.temperature_target, 23, 16));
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

uint32_t read_thermal_margin(const hardware& h) {
    for (uint32_t read = 1; read <= SENSOR_READS; ++read) {
        const uint32_t v = static_cast<uint32_t>(rdmsr(h, MSR_THERM_STATUS));
        if (v == 0) return 0;
        h.m.sleep_ms(SENSOR_READ_GAP_MS);
        // bit 31: reading valid; bits 22:16: digital readout, degrees below Tjmax
        if (bit(v, 31) != 0 || read == SENSOR_READS) return static_cast<uint32_t>(bits(v, 22, 16));
    }
    return 0;
}

thermal_probe probe_thermal(const hardware& h, uint32_t std_levels, uint32_t signature,
                            uint8_t platform_kind, int32_t core_total) {
    thermal_probe r = {};
    r.platform_code = detect_nt_platform(h);
    const int32_t n = r.platform_code == 0 ? 1 : core_total;
    r.has_sensor_leaf = has_std_leaf(leaf_levels{std_levels, 0}, SENSOR_LEAF);
    if (!r.has_sensor_leaf) return r;
    r.sensor_leaf_eax = cpuid(h, SENSOR_LEAF, 0).eax;
    // leaf 6 EAX bit 0: digital temperature sensor
    if (bit(r.sensor_leaf_eax, 0) == 0) return r;

    if (reads_ext_config(signature)) r.ext_config = rdmsr(h, MSR_EXT_CONFIG);
    if (has_temperature_target(signature)) r.temperature_target = rdmsr(h, MSR_TEMPERATURE_TARGET);
    // Where the platform pins (platform_kind not 0), on each core in turn: the process is left
    // on core n - 1, where the power report and the database name then run. The returns
    // above leave it where the driver pinned it.
    const bool progress = n > QUIET_CORES && h.m.stderr_is_terminal();
    r.margins.resize(static_cast<size_t>(n > 0 ? n : 0));
    for (int32_t i = 0; i < n; ++i) {
        if (progress) show_progress(i, n);
        if (platform_kind != 0) pin_to_cpu(h, i);
        h.m.sleep_ms(SETTLE_MS);
        r.margins[static_cast<size_t>(i)] = read_thermal_margin(h);
    }
    if (progress) erase_progress(n);
    return r;
}

thermal_facts decode_thermal(uint32_t signature, const char* brand, const thermal_probe& r) {
    thermal_facts f = {};
    if (!r.has_sensor_leaf) {
        f.result = THERMAL_NO_SENSOR_LEAF;
        return f;
    }
    if (bit(r.sensor_leaf_eax, 0) == 0) {
        f.result = THERMAL_NO_SENSOR;
        return f;
    }
    f.tjmax = decode_tjmax(signature, brand, r);
    for (const uint32_t margin : r.margins)
        f.temperatures.push_back(f.tjmax - static_cast<int32_t>(margin));
    return f;
}

// The line is printed once every core was read, so that no part of it reaches the terminal
// under the progress line.
int print_thermal_report(const thermal_facts& f) {
    if (f.result != THERMAL_PRINTED) return f.result;
    std::printf("DTS Tjmax = %dC, core(s):", f.tjmax);
    for (size_t i = 0; i < f.temperatures.size(); ++i) {
        std::printf(" Tj[%u] = %dC", static_cast<uint32_t>(i), f.temperatures[i]);
        if (i + 1 < f.temperatures.size()) std::printf(",");
    }
    std::printf("\n");
    return THERMAL_PRINTED;
}
