// Core clock multiplier of Intel, AMD, Cyrix and Centaur processors: which register the rule
// of a processor reads, the decoding of that register's value (a pure function), and
// core_ratio, which reads the register and decodes it.
#pragma once
#include <cstdint>

#include "hw/hardware.h"
#include "state/cpu_state.h"

enum ratio_selector : uint32_t {
    RATIO_MIN = 0,
    RATIO_MAX = 1,
    // 1..24: the turbo ratio limit with that many active cores (1 is RATIO_MAX)
    RATIO_CURRENT = 255,
};

// The processor as the ratio rules see it. Only AMD family 0xF looks at leaf 0x80000007:
// its EDX bit 1 (frequency ID control) chooses between two registers.
struct ratio_cpu {
    vendor_code_t vendor;  // vendor_code
    uint32_t signature;    // leaf 1 EAX
    bool has_power_leaf;   // leaf 0x80000007 exists
    uint32_t power_edx;    // its EDX
};

enum ratio_source_kind : uint8_t {
    SOURCE_NONE,        // the ratio follows from the signature alone
    SOURCE_MSR,         // the MSR `msr`
    SOURCE_CYRIX_DIR0,  // Cyrix configuration register 0xFE (DIR0)
};

struct ratio_source {
    ratio_source_kind kind;
    uint32_t msr;
};

// Whether the rule of this processor needs leaf 0x80000007 (ratio_cpu's power fields).
bool ratio_needs_power_leaf(vendor_code_t vendor, uint32_t signature);
// The register whose value gives the ratio of this selector.
ratio_source core_ratio_source(const ratio_cpu& cpu, uint32_t selector);
// The ratio from the value of that register (ignored when there is none): 0.0 when the
// family is too old for the vendor's rules, 1.0 when no rule covers the model or selector.
float decode_core_ratio(const ratio_cpu& cpu, uint32_t selector, uint64_t value);
// What core_ratio reads of the run's record.
struct ratio_inputs {
    vendor_code_t vendor_code;
    uint32_t signature;
    uint32_t ext_levels;    // whether leaf 0x80000007 exists
    uint8_t platform_kind;  // which path the Cyrix port accesses take
};
inline ratio_inputs ratio_inputs_of(const cpu_state_t& s) {
    return {s.vendor_code, s.signature, s.ext_levels, s.platform_kind};
}
// Reads leaf 0x80000007 where the rule needs it and the source register, and decodes it.
float core_ratio(const hardware& h, const ratio_inputs& in, uint32_t selector);
