// Which rule gives the core ratio of a processor: signature ranges by vendor.
#pragma once
#include <array>
#include <cstdint>

#include "state/cpu_state.h"

// What a rule reads and how it decodes it (the registers by their msrs.h names).
enum ratio_rule : uint8_t {
    RULE_TOO_OLD,          // below the vendor's family threshold: 0.0
    RULE_FIXED,            // the row's fixed ratio
    INTEL_P6_4BIT,         // EBL_CR_POWERON 25:22 in intel_p6_ratios
    INTEL_P6,              // EBL_CR_POWERON 27, 25:22 in intel_p6_ratios
    INTEL_TUALATIN,        // EBL_CR_POWERON 27, 25:22 in intel_p6_late_ratios
    INTEL_PENTIUM_M,       // EBL_CR_POWERON 26:22
    INTEL_CORE,            // PERF_STATUS: minimum 28:24, current 12:8, others 44:40
    INTEL_NETBURST_EARLY,  // EBL_CR_POWERON 11:8 in intel_netburst_ratios
    INTEL_NETBURST,        // EBC_FREQUENCY_ID 31:24
    INTEL_ATOM,            // PLATFORM_ID 12:8; current: PERF_STATUS 12:8
    INTEL_PENRYN,          // PERF_STATUS: minimum 60:56, current 12:8, others 44:40, half steps
    INTEL_NEHALEM,         // PLATFORM_INFO 47:40, current PERF_STATUS 15:8, others limit byte 0
    INTEL_TURBO_8,         // as Nehalem, but selector n: byte n - 1 of TURBO_RATIO_LIMIT
    INTEL_TURBO_16,        // and 9..16: the bytes of TURBO_RATIO_LIMIT1
    INTEL_TURBO_24,        // and 17..24: the bytes of TURBO_RATIO_LIMIT2
    AMD_K6,                // K6_PSOR 2:0 in amd_k6_ratios
    AMD_K6_PLUS,           // the same, but code 4 stands for 2
    AMD_K7_EARLY,          // AMD_HWCR 27:24 in amd_k7_ratios_a
    AMD_K7_A,              // AMD_HWCR 28:24 in amd_k7_ratios_a (above 29: no rule)
    AMD_K7_B,              // AMD_HWCR 28:24 in amd_k7_ratios_b (above 29: no rule)
    AMD_K8,                // FID * 0.5 + 4: AMD_HWCR 29:24, or AMD_FIDVID_STATUS by selector
    CYRIX_MX,              // DIR0 2:0, 1..7 in cyrix_mx_ratios
    CYRIX_III,             // DIR0 3:0, 1..11 in cyrix_iii_ratios
    CENTAUR_WINCHIP,       // WINCHIP_RATIO 1:0 in centaur_winchip_ratios
    CENTAUR_C3_4BIT,       // EBL_CR_POWERON 25:22 in centaur_c3_ratios
    CENTAUR_C3,            // EBL_CR_POWERON 27, 25:22 in centaur_c3_ratios
};

// One rule for the processors of a vendor whose extended model (signature bits 19:16) and
// short signature (bits 11:8, 7:4, 3:0: family, model, stepping) fall in the ranges.
struct ratio_row {
    vendor_code_t vendor;
    uint8_t ext_model_first, ext_model_last;
    uint16_t first, last;
    ratio_rule rule;
    float fixed;  // the ratio of a RULE_FIXED row
};

// Inclusive ranges; no two rows of a vendor overlap. A processor no row covers has no rule
// (1.0), as has every vendor without rows.
// clang-format off
inline constexpr std::array<ratio_row, 39> ratio_rows = {{
//   vendor          ext. model  short sig.    rule                  fixed
    {VENDOR_INTEL,   0x0, 0xF,   0x000, 0x5FF, RULE_TOO_OLD,         0},      // up to the P5
    {VENDOR_INTEL,   0x0, 0x0,   0x600, 0x682, INTEL_P6_4BIT,        0},      // Pentium Pro to PIII
    {VENDOR_INTEL,   0x0, 0x0,   0x683, 0x68F, INTEL_P6,             0},      // Coppermine
    {VENDOR_INTEL,   0x0, 0x0,   0x690, 0x69F, INTEL_PENTIUM_M,      0},      // Banias
    {VENDOR_INTEL,   0x0, 0x0,   0x6A0, 0x6A0, INTEL_P6_4BIT,        0},      // Cascades step 0
    {VENDOR_INTEL,   0x0, 0x0,   0x6A1, 0x6AF, INTEL_P6,             0},      // Cascades
    {VENDOR_INTEL,   0x0, 0x0,   0x6B0, 0x6BF, INTEL_TUALATIN,       0},      // Tualatin
    {VENDOR_INTEL,   0x0, 0x0,   0x6D0, 0x6DF, INTEL_PENTIUM_M,      0},      // Dothan
    {VENDOR_INTEL,   0x0, 0x0,   0x6E0, 0x6FF, INTEL_CORE,           0},      // Core, Core 2 65 nm
    {VENDOR_INTEL,   0x0, 0x0,   0xF00, 0xF1F, INTEL_NETBURST_EARLY, 0},      // Willamette
    {VENDOR_INTEL,   0x0, 0x0,   0xF20, 0xF6F, INTEL_NETBURST,       0},      // later Pentium 4
    {VENDOR_INTEL,   0x1, 0x1,   0x670, 0x67F, INTEL_PENRYN,         0},      // Core 2 45 nm
    {VENDOR_INTEL,   0x1, 0x1,   0x6A0, 0x6AF, INTEL_NEHALEM,        0},      // Nehalem
    {VENDOR_INTEL,   0x1, 0x1,   0x6C0, 0x6CF, INTEL_ATOM,           0},      // Atom
    {VENDOR_INTEL,   0x1, 0x1,   0x6E0, 0x6FF, INTEL_NEHALEM,        0},      // Nehalem
    {VENDOR_INTEL,   0x2, 0x2,   0x600, 0xFFF, INTEL_TURBO_8,        0},      // Westmere, Sandy Br.
    {VENDOR_INTEL,   0x3, 0x3,   0x600, 0xFFF, INTEL_TURBO_16,       0},      // Ivy Br. to Broadwell
    {VENDOR_INTEL,   0x4, 0xF,   0x600, 0xFFF, INTEL_TURBO_24,       0},      // later
    {VENDOR_AMD,     0x0, 0xF,   0x000, 0x4FF, RULE_TOO_OLD,         0},      // up to the Am5x86
    {VENDOR_AMD,     0x0, 0xF,   0x500, 0x51F, RULE_FIXED,           1.5f},   // K5
    {VENDOR_AMD,     0x0, 0xF,   0x520, 0x52F, RULE_FIXED,           1.75f},  // K5
    {VENDOR_AMD,     0x0, 0xF,   0x530, 0x53F, RULE_FIXED,           2.0f},   // K5
    {VENDOR_AMD,     0x0, 0xF,   0x561, 0x561, RULE_FIXED,           2.5f},   // K6
    {VENDOR_AMD,     0x0, 0xF,   0x562, 0x562, RULE_FIXED,           3.0f},   // K6
    {VENDOR_AMD,     0x0, 0xF,   0x570, 0x570, RULE_FIXED,           4.0f},   // K6
    {VENDOR_AMD,     0x0, 0xF,   0x580, 0x580, RULE_FIXED,           4.0f},   // K6-2
    {VENDOR_AMD,     0x0, 0xF,   0x588, 0x59F, AMD_K6,               0},      // K6-2, K6-III
    {VENDOR_AMD,     0x0, 0xF,   0x5D0, 0x5DF, AMD_K6_PLUS,          0},      // K6-2+, K6-III+
    {VENDOR_AMD,     0x0, 0xF,   0x600, 0x63F, AMD_K7_EARLY,         0},      // K7
    {VENDOR_AMD,     0x0, 0xF,   0x640, 0x65F, AMD_K7_A,             0},      // K7
    {VENDOR_AMD,     0x0, 0xF,   0x660, 0x6FF, AMD_K7_B,             0},      // K7
    {VENDOR_AMD,     0x0, 0xF,   0xF00, 0xFFF, AMD_K8,               0},      // family 0xF
    {VENDOR_CYRIX,   0x0, 0xF,   0x000, 0x5FF, RULE_TOO_OLD,         0},      // up to the 6x86
    {VENDOR_CYRIX,   0x0, 0xF,   0x600, 0x60F, CYRIX_MX,             0},      // 6x86MX, MII
    {VENDOR_CYRIX,   0x0, 0xF,   0x650, 0x65F, CYRIX_III,            0},      // Cyrix III
    {VENDOR_CENTAUR, 0x0, 0xF,   0x000, 0x4FF, RULE_TOO_OLD,         0},      // up to family 4
    {VENDOR_CENTAUR, 0x0, 0xF,   0x580, 0x586, CENTAUR_WINCHIP,      0},      // WinChip 2
    {VENDOR_CENTAUR, 0x0, 0xF,   0x660, 0x686, CENTAUR_C3_4BIT,      0},      // C3: bit 27 unused
    {VENDOR_CENTAUR, 0x0, 0xF,   0x687, 0x6AF, CENTAUR_C3,           0},      // C3: bit 27 in use
}};
// clang-format on

// The row that covers this processor, or nullptr.
const ratio_row* find_ratio_row(vendor_code_t vendor, uint32_t signature);
