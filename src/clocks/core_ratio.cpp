// Core clock multiplier. The rule of a processor follows from its vendor and signature
// (ratio_rules.h); it names one register for each selector: Intel EBL_CR_POWERON,
// EBC_FREQUENCY_ID, PLATFORM_ID, PERF_STATUS, PLATFORM_INFO and the turbo ratio limits; AMD
// K6_PSOR, HWCR and, where leaf 0x80000007 EDX bit 1 says so, FIDVID_STATUS; Cyrix DIR0;
// Centaur WINCHIP_RATIO and EBL_CR_POWERON. Old parts have a fixed ratio or none.
#include "clocks/core_ratio.h"

#include <cstddef>

#include "clocks/ratio_rules.h"
#include "clocks/ratio_tables.h"
#include "hw/hardware.h"
#include "ring0/ring0.h"
#include "state/cpu_state.h"
#include "state/msrs.h"
#include "state/registers.h"

namespace {

// The result when no row matches or a code has no ratio. It differs from TOO_OLD, so a caller can
// tell an unknown multiplier from a processor whose rule says it has none.
constexpr float NO_RULE = 1.0f;
constexpr float TOO_OLD = 0.0f;
constexpr uint8_t CYRIX_DIR0 = 0xFE;
constexpr uint32_t POWER_LEAF = 0x80000007;

bool in(uint64_t v, uint64_t first, uint64_t last) { return v >= first && v <= last; }

float as_ratio(uint64_t field) { return static_cast<float>(field); }

// A field and its half step, the bit that adds 0.5.
float with_half_step(uint64_t field, uint32_t half) {
    return static_cast<float>(static_cast<double>(field) + (half != 0 ? 0.5 : 0.0));
}

std::size_t at(uint64_t field) { return static_cast<std::size_t>(field); }

uint64_t byte_of(uint64_t v, uint32_t k) { return bits(v, 8 * k + 7, 8 * k); }

// EBL_CR_POWERON bits 25:22 with bit 27 as bit 4.
uint64_t p6_index(uint64_t v) { return bits(v, 25, 22) | uint64_t{bit(v, 27)} << 4; }

// The field of a rule with one field for the minimum, one for the current and one for
// every other selector.
uint64_t by_selector(uint32_t selector, uint64_t min, uint64_t current, uint64_t other) {
    // Selectors other than the minimum and the current one all share the last field, whatever
    // their number.
    if (selector == RATIO_MIN) return min;
    if (selector == RATIO_CURRENT) return current;
    return other;
}

// The limit register that holds the turbo limit of this selector, 0 for none.
uint32_t turbo_limit_msr(ratio_rule rule, uint32_t selector) {
    // Each limit register holds eight one-byte limits, so the selector picks the register in
    // groups of eight. Selector 20 gives the third register under INTEL_TURBO_24 but 0 under
    // INTEL_TURBO_16. INTEL_NEHALEM must be handled before calling this, as both callers do.
    if (in(selector, 1, 8)) return MSR_TURBO_RATIO_LIMIT;
    if (in(selector, 9, 16) && rule != INTEL_TURBO_8) return MSR_TURBO_RATIO_LIMIT1;
    if (in(selector, 17, 24) && rule == INTEL_TURBO_24) return MSR_TURBO_RATIO_LIMIT2;
    return 0;
}

// Leaf 0x80000007 EDX bit 1: frequency ID control through FIDVID_STATUS.
bool fid_control(const ratio_cpu& cpu) { return bit(cpu.power_edx, 1) != 0; }

constexpr ratio_source NOTHING = {SOURCE_NONE, 0};

ratio_source msr(uint32_t index) { return {SOURCE_MSR, index}; }

// Every rule in one switch without a default (the file is built with -Werror=switch): a rule
// added to ratio_rules.h does not compile until it is decoded here.
float decode_rule(const ratio_cpu& cpu, const ratio_row& row, uint32_t selector, uint64_t v) {
    // The bit positions in each case belong to the register that core_ratio_source names for the
    // same rule and selector, so the two switches must be changed together.
    switch (row.rule) {
        case RULE_TOO_OLD:
            return TOO_OLD;
        case RULE_FIXED:
            return row.fixed;
        case INTEL_P6_4BIT:
            // Only four bits are used, so this rule stays within the first 16 entries of the table
            // that INTEL_P6 indexes with five.
            return intel_p6_ratios[at(bits(v, 25, 22))];
        case INTEL_P6:
            // Bit 27 selects the upper half of the table: bits 25:22 equal to 5 give index 5 when
            // it is clear and 21 when it is set.
            return intel_p6_ratios[at(p6_index(v))];
        case INTEL_TUALATIN:
            return intel_p6_late_ratios[at(p6_index(v))];
        case INTEL_PENTIUM_M:
            return as_ratio(bits(v, 26, 22));
        case INTEL_CORE:
            return as_ratio(
                by_selector(selector, bits(v, 28, 24), bits(v, 12, 8), bits(v, 44, 40)));
        case INTEL_NETBURST_EARLY:
            return intel_netburst_ratios[at(bits(v, 11, 8))];
        case INTEL_NETBURST:
            return as_ratio(bits(v, 31, 24));
        case INTEL_ATOM:
            // The field sits at the same bits in both source registers, so the selector matters
            // only when the register is chosen.
            return as_ratio(bits(v, 12, 8));
        case INTEL_PENRYN:
            if (selector == RATIO_MIN) return as_ratio(bits(v, 60, 56));
            // A current field of 8 with bit 14 set gives 8.5. The minimum above has no half step.
            if (selector == RATIO_CURRENT) return with_half_step(bits(v, 12, 8), bit(v, 14));
            return with_half_step(bits(v, 44, 40), bit(v, 46));
        case INTEL_NEHALEM:
        case INTEL_TURBO_8:
        case INTEL_TURBO_16:
        case INTEL_TURBO_24:
            if (selector == RATIO_MIN) return as_ratio(bits(v, 47, 40));
            if (selector == RATIO_CURRENT) return as_ratio(bits(v, 15, 8));
            if (row.rule == INTEL_NEHALEM) return as_ratio(byte_of(v, 0));
            // This test must come before the byte is picked: the modulo below would map an
            // out-of-range selector to some byte of a value that was never read, giving 0 instead
            // of NO_RULE.
            if (turbo_limit_msr(row.rule, selector) == 0) return NO_RULE;
            // Selector 11 reads the second limit register, and (11 - 1) % 8 = 2 picks its bits
            // 23:16.
            return as_ratio(byte_of(v, (selector - 1) % 8));
        case AMD_K6_PLUS:
            // Code 4 is the one code that departs from the table shared with AMD_K6.
            if (bits(v, 2, 0) == 4) return 2.0f;
            return amd_k6_ratios[at(bits(v, 2, 0))];
        case AMD_K6:
            return amd_k6_ratios[at(bits(v, 2, 0))];
        case AMD_K7_EARLY:
            return amd_k7_ratios_a[at(bits(v, 27, 24))];
        case AMD_K7_A:
        case AMD_K7_B: {
            const uint64_t fid = bits(v, 28, 24);
            // The five-bit field reaches 31, but the tables are used only up to index 29; 30 and
            // 31 stop here rather than index further.
            if (fid > 29) return NO_RULE;
            return row.rule == AMD_K7_A ? amd_k7_ratios_a[at(fid)] : amd_k7_ratios_b[at(fid)];
        }
        case AMD_K8: {
            // core_ratio_source names no register in this case, so the value is a placeholder 0,
            // which would otherwise decode as a plausible 4.0.
            if (!cpu.has_power_leaf) return NO_RULE;
            const uint64_t fid = fid_control(cpu) ? by_selector(selector, bits(v, 13, 8),
                                                                bits(v, 5, 0), bits(v, 21, 16))
                                                  : bits(v, 29, 24);
            // Each step of the code adds half a multiplier above 4: a code of 12 gives 12 * 0.5 +
            // 4 = 10.0.
            return static_cast<float>(static_cast<double>(fid) * 0.5 + 4.0);
        }
        case CYRIX_MX: {
            const uint64_t code = bits(v, 2, 0);
            // The table starts at code 1, so code 7 uses index 6; code 0 has no entry and would
            // wrap the unsigned subtraction.
            return code == 0 ? NO_RULE : cyrix_mx_ratios[at(code - 1)];
        }
        case CYRIX_III: {
            const uint64_t code = bits(v, 3, 0);
            return in(code, 1, 11) ? cyrix_iii_ratios[at(code - 1)] : NO_RULE;
        }
        case CENTAUR_WINCHIP:
            return centaur_winchip_ratios[at(bits(v, 1, 0))];
        case CENTAUR_C3_4BIT:
            return centaur_c3_ratios[at(bits(v, 25, 22))];
        case CENTAUR_C3:
            return centaur_c3_ratios[at(p6_index(v))];
    }
    return NO_RULE;  // not reached: every rule has its case
}

}  // namespace

const ratio_row* find_ratio_row(vendor_code_t vendor, uint32_t signature) {
    const uint32_t ext_model = sig_ext_model(signature);
    const uint32_t short_sig = sig_short(signature);
    // The first matching row wins, so where ranges overlap the order of the table decides. The
    // result points into the table and is null when no row fits.
    for (const ratio_row& row : ratio_rows)
        if (row.vendor == vendor && in(ext_model, row.ext_model_first, row.ext_model_last) &&
            in(short_sig, row.first, row.last))
            return &row;
    return nullptr;
}

// Lets core_ratio run the extra CPUID query only for the rule that depends on its answer.
bool ratio_needs_power_leaf(vendor_code_t vendor, uint32_t signature) {
    const ratio_row* row = find_ratio_row(vendor, signature);
    return row != nullptr && row->rule == AMD_K8;
}

ratio_source core_ratio_source(const ratio_cpu& cpu, uint32_t selector) {
    const ratio_row* row = find_ratio_row(cpu.vendor, cpu.signature);
    if (row == nullptr) return NOTHING;
    switch (row->rule) {
        case RULE_TOO_OLD:
        case RULE_FIXED:
            return NOTHING;
        case INTEL_P6_4BIT:
        case INTEL_P6:
        case INTEL_TUALATIN:
        case INTEL_PENTIUM_M:
        case INTEL_NETBURST_EARLY:
        case CENTAUR_C3_4BIT:
        case CENTAUR_C3:
            return msr(MSR_EBL_CR_POWERON);
        case INTEL_CORE:
        case INTEL_PENRYN:
            return msr(MSR_PERF_STATUS);
        case INTEL_NETBURST:
            return msr(MSR_EBC_FREQUENCY_ID);
        case INTEL_ATOM:
            return msr(selector == RATIO_CURRENT ? MSR_PERF_STATUS : MSR_PLATFORM_ID);
        case INTEL_NEHALEM:
        case INTEL_TURBO_8:
        case INTEL_TURBO_16:
        case INTEL_TURBO_24: {
            if (selector == RATIO_MIN) return msr(MSR_PLATFORM_INFO);
            if (selector == RATIO_CURRENT) return msr(MSR_PERF_STATUS);
            // This return keeps INTEL_NEHALEM away from turbo_limit_msr, which would send
            // selectors 9 to 16 to the second limit register.
            if (row->rule == INTEL_NEHALEM) return msr(MSR_TURBO_RATIO_LIMIT);
            const uint32_t limit = turbo_limit_msr(row->rule, selector);
            return limit != 0 ? msr(limit) : NOTHING;
        }
        case AMD_K6:
        case AMD_K6_PLUS:
            return msr(MSR_K6_PSOR);
        case AMD_K7_EARLY:
        case AMD_K7_A:
        case AMD_K7_B:
            return msr(MSR_AMD_HWCR);
        case AMD_K8:
            if (!cpu.has_power_leaf) return NOTHING;
            return msr(fid_control(cpu) ? MSR_AMD_FIDVID_STATUS : MSR_AMD_HWCR);
        case CYRIX_MX:
        case CYRIX_III:
            return {SOURCE_CYRIX_DIR0, 0};
        case CENTAUR_WINCHIP:
            return msr(MSR_WINCHIP_RATIO);
    }
    return NOTHING;
}

// The value must come from the source that core_ratio_source gives for the same cpu and selector;
// nothing here can detect a mismatch. Without a matching row the value is ignored.
float decode_core_ratio(const ratio_cpu& cpu, uint32_t selector, uint64_t value) {
    const ratio_row* row = find_ratio_row(cpu.vendor, cpu.signature);
    if (row == nullptr) return NO_RULE;
    return decode_rule(cpu, *row, selector, value);
}

float core_ratio(const hardware& h, const ratio_inputs& in, uint32_t selector) {
    ratio_cpu cpu = {in.vendor_code, in.signature, false, 0};
    // The leaf is queried before the source is chosen because its EDX decides between
    // FIDVID_STATUS and HWCR. If the processor does not report the leaf, has_power_leaf stays
    // false and AMD_K8 ends in NO_RULE.
    if (ratio_needs_power_leaf(cpu.vendor, cpu.signature) &&
        has_ext_leaf(leaf_levels{0, in.ext_levels}, POWER_LEAF)) {
        cpu.has_power_leaf = true;
        cpu.power_edx = cpuid(h, POWER_LEAF).edx;
    }
    const ratio_source source = core_ratio_source(cpu, selector);
    // With SOURCE_NONE this 0 goes to the decoder unread by any rule: a fixed ratio, TOO_OLD or
    // NO_RULE is returned without looking at it.
    uint64_t value = 0;
    if (source.kind == SOURCE_MSR) value = rdmsr(h, source.msr);
    if (source.kind == SOURCE_CYRIX_DIR0)
        value = read_cyrix_config(h, in.platform_kind, CYRIX_DIR0);
    return decode_core_ratio(cpu, selector, value);
}
