// Core clock multiplier. Intel: EBL_CR_POWERON (0x2A), EBC_FREQUENCY_ID (0x2C),
// PERF_STATUS (0x198), PLATFORM_INFO (0xCE) and the turbo ratio limits (0x1AD..0x1AF).
// AMD: fixed K5/K6 ratios, PSOR (0xC0000087), FIDVID_STATUS (0xC0010015), P-state
// status (0xC0010042). Cyrix: DIR0. Centaur: 0x10A and EBL_CR_POWERON.
#include "clocks/core_ratio.h"

#include <cstddef>

#include "clocks/ratio_tables.h"
#include "state/cpu_state.h"
#include "state/registers.h"
#include "hw/machine.h"
#include "ring0/ring0.h"

namespace {

constexpr float NO_RULE = 1.0f;
constexpr float TOO_OLD = 0.0f;

bool in(uint32_t v, uint32_t first, uint32_t last) { return v >= first && v <= last; }

float as_ratio(uint64_t field) { return static_cast<float>(field); }

uint64_t byte_of(uint64_t v, uint32_t k) { return bits(v, 8 * k + 7, 8 * k); }

float intel_ratio(uint32_t selector) {
    const uint32_t sig = cpu_state.signature;
    const uint32_t model = sig_model(sig);
    const uint32_t ext_model = sig_ext_model(sig);
    const uint32_t short_sig = cpu_state.cpu_id & 0xFFF;
    if (sig_family(sig) <= 5) return TOO_OLD;

    if (ext_model == 0) {
        if (in(short_sig, 0x600, 0x68F) || in(short_sig, 0x6A0, 0x6BF)) {
            const uint64_t v = rdmsr(0x2A);
            uint64_t index = bits(v, 25, 22) | static_cast<uint64_t>(bit(v, 27)) << 4;
            // Before Coppermine stepping 3 (and on 0x6A0) bit 27 is not part of the ratio.
            if (in(short_sig, 0x600, 0x682) || short_sig == 0x6A0) index &= 0xF;
            if (in(short_sig, 0x6B0, 0x6BF))
                return intel_p6_late_ratios[static_cast<std::size_t>(index)];
            return intel_p6_ratios[static_cast<std::size_t>(index)];
        }
        if ((short_sig & 0xFB0) == 0x690) return as_ratio(bits(rdmsr(0x2A), 26, 22));
        if (in(short_sig, 0x6E0, 0x6FF)) {
            const uint64_t v = rdmsr(0x198);
            if (selector == RATIO_MIN) return as_ratio(bits(v, 28, 24));
            if (selector == RATIO_CURRENT) return as_ratio(bits(v, 12, 8));
            return as_ratio(bits(v, 44, 40));
        }
        if (in(short_sig, 0xF00, 0xF1F))
            return intel_netburst_ratios[static_cast<std::size_t>(bits(rdmsr(0x2A), 11, 8))];
        if (in(short_sig, 0xF20, 0xF6F)) return as_ratio(bits(rdmsr(0x2C), 31, 24));
        return NO_RULE;
    }

    if (ext_model == 1) {
        if (sig_family(sig) != 6) return NO_RULE;
        if (model == 0xC) {
            if (selector == RATIO_CURRENT) return as_ratio(bits(rdmsr(0x198), 12, 8));
            return as_ratio(bits(rdmsr(0x17), 12, 8));
        }
        if (model == 7) {
            // Penryn: bits 14 and 46 add half a step to the current and maximum ratios.
            const uint64_t v = rdmsr(0x198);
            if (selector == RATIO_MIN) return as_ratio(bits(v, 60, 56));
            if (selector == RATIO_CURRENT)
                return static_cast<float>(static_cast<double>(bits(v, 12, 8)) +
                                          (bit(v, 14) != 0 ? 0.5 : 0.0));
            return static_cast<float>(static_cast<double>(bits(v, 44, 40)) +
                                      (bit(v, 46) != 0 ? 0.5 : 0.0));
        }
        if (model == 0xA || model == 0xE || model == 0xF) {
            if (selector == RATIO_MIN) return as_ratio(bits(rdmsr(0xCE), 47, 40));
            if (selector == RATIO_CURRENT) return as_ratio(bits(rdmsr(0x198), 15, 8));
            return as_ratio(byte_of(rdmsr(0x1AD), 0));
        }
        return NO_RULE;
    }

    if (selector == RATIO_MIN) return as_ratio(bits(rdmsr(0xCE), 47, 40));
    if (selector == RATIO_CURRENT) return as_ratio(bits(rdmsr(0x198), 15, 8));
    if (in(selector, 1, 8)) return as_ratio(byte_of(rdmsr(0x1AD), selector - 1));
    if (in(selector, 9, 16)) {
        if (ext_model == 2) return NO_RULE;
        return as_ratio(byte_of(rdmsr(0x1AE), selector - 9));
    }
    if (in(selector, 17, 24)) {
        if (ext_model == 2 || ext_model == 3) return NO_RULE;
        return as_ratio(byte_of(rdmsr(0x1AF), selector - 17));
    }
    return NO_RULE;
}

float amd_ratio(uint32_t selector) {
    const uint32_t short_sig = cpu_state.cpu_id & 0xFFF;
    if (sig_family(cpu_state.signature) <= 4) return TOO_OLD;
    if (in(short_sig, 0x500, 0x51F)) return 1.5f;
    if (in(short_sig, 0x520, 0x52F)) return 1.75f;
    if (in(short_sig, 0x530, 0x53F)) return 2.0f;
    if (short_sig == 0x561) return 2.5f;
    if (short_sig == 0x562) return 3.0f;
    if (short_sig == 0x570 || short_sig == 0x580) return 4.0f;
    if (in(short_sig, 0x588, 0x59F) || in(short_sig, 0x5D0, 0x5DF)) {
        const uint64_t code = bits(rdmsr(0xC0000087), 2, 0);
        // On the K6-2+/K6-III+ code 4 stands for 2, not 2.5.
        if (in(short_sig, 0x5D0, 0x5DF) && code == 4) return 2.0f;
        return amd_k6_ratios[static_cast<std::size_t>(code)];
    }
    if (in(short_sig, 0x600, 0x6FF)) {
        const uint64_t v = rdmsr(0xC0010015);
        if (in(short_sig, 0x600, 0x63F))
            return amd_k7_ratios_a[static_cast<std::size_t>(bits(v, 27, 24))];
        const uint64_t fid = bits(v, 28, 24);
        if (fid > 29) return NO_RULE;
        const auto at = static_cast<std::size_t>(fid);
        return in(short_sig, 0x640, 0x65F) ? amd_k7_ratios_a[at] : amd_k7_ratios_b[at];
    }
    if (in(short_sig, 0xF00, 0xFFF)) {
        if (!has_ext_leaf(0x80000007)) return NO_RULE;
        // Leaf 0x80000007 EDX bit 1: frequency ID control through the P-state registers.
        const bool pstates = bit(cpuid(0x80000007).edx, 1) != 0;
        uint64_t fid;
        if (!pstates) {
            fid = bits(rdmsr(0xC0010015), 29, 24);
        } else {
            const uint64_t v = rdmsr(0xC0010042);
            if (selector == RATIO_MIN)
                fid = bits(v, 13, 8);
            else if (selector == RATIO_CURRENT)
                fid = bits(v, 5, 0);
            else
                fid = bits(v, 21, 16);
        }
        return static_cast<float>(static_cast<double>(fid) * 0.5 + 4.0);
    }
    return NO_RULE;
}

float cyrix_ratio() {
    const uint32_t short_sig = cpu_state.cpu_id & 0xFFF;
    if (sig_family(cpu_state.signature) <= 5) return TOO_OLD;
    if (in(short_sig, 0x600, 0x60F)) {
        const uint32_t v = read_cyrix_config(0xFE) & 0x7u;
        return v == 0 ? NO_RULE : cyrix_mx_ratios[v - 1];
    }
    if (in(short_sig, 0x650, 0x65F)) {
        const uint32_t v = read_cyrix_config(0xFE) & 0xFu;
        return in(v, 1, 11) ? cyrix_iii_ratios[v - 1] : NO_RULE;
    }
    return NO_RULE;
}

float centaur_ratio() {
    const uint32_t short_sig = cpu_state.cpu_id & 0xFFF;
    if (sig_family(cpu_state.signature) <= 4) return TOO_OLD;
    if (in(short_sig, 0x580, 0x586))
        return centaur_winchip_ratios[static_cast<std::size_t>(bits(rdmsr(0x10A), 1, 0))];
    if (in(short_sig, 0x660, 0x6AF)) {
        const uint64_t v = rdmsr(0x2A);
        uint64_t index = bits(v, 25, 22);
        if (short_sig >= 0x687) index |= static_cast<uint64_t>(bit(v, 27)) << 4;
        return centaur_c3_ratios[static_cast<std::size_t>(index)];
    }
    return NO_RULE;
}

}  // namespace

float core_ratio(uint32_t selector) {
    switch (cpu_state.vendor_code) {
        case VENDOR_INTEL:
            return intel_ratio(selector);
        case VENDOR_AMD:
            return amd_ratio(selector);
        case VENDOR_CYRIX:
            return cyrix_ratio();
        case VENDOR_CENTAUR:
            return centaur_ratio();
        default:
            return NO_RULE;
    }
}
