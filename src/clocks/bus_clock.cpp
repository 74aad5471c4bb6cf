// Intel reference clock. Which source applies follows from the signature alone: a fixed
// value, or a code field of one MSR (EBL_CR_POWERON 0x2A, EBC_FREQUENCY_ID 0x2C,
// FSB_FREQ 0xCD).
#include "clocks/bus_clock.h"

#include "ring0/ring0.h"
#include "state/msrs.h"
#include "state/registers.h"

namespace {

// The nearest floats to these decimals are what the speed lines multiply and truncate.
constexpr float MHZ_66 = 66.666f;
constexpr float MHZ_100 = 100.0f;
constexpr float MHZ_133 = 133.33f;
constexpr float MHZ_166 = 166.66f;
constexpr float MHZ_200 = 200.0f;
constexpr float MHZ_266 = 266.66f;
constexpr float MHZ_333 = 333.33f;
constexpr float MHZ_400 = 400.0f;

// FSB_FREQ (MSR 0xCD) bits 2:0.
// clang-format off
constexpr float fsb_code_mhz[8] = {
    MHZ_266,  // 0
    MHZ_133,  // 1
    MHZ_200,  // 2
    MHZ_166,  // 3
    MHZ_333,  // 4
    MHZ_100,  // 5
    MHZ_400,  // 6
    0.0f,     // 7: reserved
};
// clang-format on

// The processors whose bus clock is the FSB_FREQ code.
bool has_fsb_freq(uint32_t signature) {
    return sig_is_core_65nm(signature) || sig_is_penryn(signature) || sig_is_atom(signature);
}

}  // namespace

uint32_t bus_clock_source(uint32_t signature) {
    if (has_fsb_freq(signature)) return MSR_FSB_FREQ;
    if (sig_ext_model(signature) != 0) return 0;
    if (sig_family(signature) == 0xF) return MSR_EBC_FREQUENCY_ID;
    return sig_family(signature) == 6 ? MSR_EBL_CR_POWERON : 0;
}

float decode_bus_clock(uint32_t signature, uint64_t msr) {
    const uint32_t family = sig_family(signature);
    const uint32_t model = sig_model(signature);
    const uint32_t ext_model = sig_ext_model(signature);
    if (ext_model >= 2) return MHZ_100;
    if (has_fsb_freq(signature)) return fsb_code_mhz[bits(msr, 2, 0)];
    if (sig_is_nehalem(signature)) return MHZ_133;
    if (ext_model == 1) return 0.0f;
    if (family == 0xF) {
        switch (bits(msr, 18, 16)) {
            case 0:
                return model == 2 ? MHZ_100 : MHZ_266;
            case 1:
                return MHZ_133;
            case 2:
                return MHZ_200;
            case 3:
                return MHZ_166;
            case 4:
                return MHZ_333;
            default:
                return 0.0f;
        }
    }
    if (family != 6) return 0.0f;
    if (model == 9 || model == 0xD) return bit(msr, 18) != 0 ? MHZ_133 : MHZ_100;
    switch (bits(msr, 19, 18)) {
        case 0:
            return MHZ_66;
        case 1:
            return MHZ_133;
        case 2:
            return MHZ_100;
        default:
            return 0.0f;
    }
}

float bus_clock_mhz(const hardware& h, uint32_t signature) {
    const uint32_t source = bus_clock_source(signature);
    const uint64_t msr = source != 0 ? rdmsr(h, source) : 0;
    return decode_bus_clock(signature, msr);
}
